#pragma once
// The service's two callbacks on the Windows shell. They run on the service's worker thread
// or the MQTT library's thread and never touch a window: each copies its report to the heap
// and posts it to the main window, which owns it once the post has succeeded.

#include <windows.h>

#include <string>

#include "service/printer_service.h"

namespace kestrova {

void StatusAdapter(const PrinterService::Status& status);
void JobResultAdapter(const PrinterService::JobResult& result);

// The line shown after "Print job: ".
std::wstring JobResultLine(const PrinterService::JobResult& result);

// Removes every queued status and job-result message of window and deletes their payloads
// unread. Returns how many were removed.
int DrainServiceReports(HWND window);

}  // namespace kestrova
