#pragma once
// The PIN-guarded printer settings window.

#include <functional>

class QWidget;

namespace kestrova {

// Shows the settings window owned by owner (may be null), disables the owner while it is
// open, and returns when it has been closed. onSaved runs on the UI thread after every
// successful save, onTestPrinted after every test print that reached its printer.
void openPrinterSettingsWindow(QWidget* owner, std::function<void()> onSaved,
                               std::function<void()> onTestPrinted = {});

}  // namespace kestrova
