#pragma once
// The main window: a 68-pixel strip of four buttons and three status lines above the admin
// web view. Every ordinary close only minimises it, so the print job service keeps running;
// "Exit" (behind the PIN) and the end of the session are the only ways out.

#include <windows.h>

namespace kestrova {

// Registers the class "KestrovaDesktopNative" (icon resource 101); the result is not checked.
void RegisterMainWindowClass(HINSTANCE instance);
// Creates the 1440 x 900 main window, stores it in mainWindow and removes Close and
// Maximize from its system menu. The window is not shown yet.
HWND CreateMainWindow(HINSTANCE instance);

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the buttons and the print status line for a client area width.
void LayoutStatusStrip(HWND window, int clientWidth);

}  // namespace kestrova
