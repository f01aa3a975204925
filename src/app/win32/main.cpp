// The Windows edition's entry point.
#include <windows.h>

#include "app/win32/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return kestrova::RunShell(instance); }
