#pragma once
// The last step of a whole-file replacement on Windows: the finished temporary moved over the
// target. A target that another program has open without delete sharing (a virus scanner, a
// backup or indexing service, an editor) refuses the move while it holds it; such holds last
// moments, so the move is tried again for about two seconds before the refusal is reported.

#include <windows.h>

#include <functional>
#include <string>

namespace kestrova {

// Moves from over to with replace-existing and write-through. On failure error holds the last
// attempt's number. refused, when given, is called after each refused attempt that is tried
// again (tests use it to let go of the file).
bool moveReplacing(const std::wstring& from, const std::wstring& to, DWORD& error,
                   const std::function<void(DWORD)>& refused = {});

}  // namespace kestrova
