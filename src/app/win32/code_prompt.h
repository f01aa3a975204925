#pragma once
// The PIN prompt that guards closing the program and opening the printer settings: a small
// top-most window owned by the main window, with its own message loop.

#include <windows.h>

#include <string>

namespace kestrova {

inline constexpr wchar_t kCodePromptClass[] = L"KestrovaCodePrompt";
inline constexpr int kCodePromptInput = 1;  // the input field; Confirm is IDOK (also 1)

// Shows the prompt and runs until it is answered or closed. True only when the confirmed
// text equals expected exactly (at most 127 characters are read). A quit request taken
// from the queue ends the prompt unaccepted and is posted again for the outer loop.
bool PromptForCode(const std::wstring& title, const std::wstring& prompt, const std::wstring& expected);

LRESULT CALLBACK CodePromptProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kestrova
