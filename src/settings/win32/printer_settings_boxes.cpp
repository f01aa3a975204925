// The message boxes of the printer settings: the file's own error boxes and the window's
// warnings, errors and information.
#include "settings/printer_settings_messages.h"
#include "settings/win32/printer_settings_state.h"

namespace kestrova {

namespace {

void showBox(HWND owner, const std::wstring& text, UINT icon)
{
    MessageBoxW(owner, text.c_str(), L"Printer Settings", MB_OK | icon);
}

}  // namespace

void installPrinterSettingsErrorBoxes()
{
    setPrinterSettingsErrorPresenter([](const std::u16string& text, void* owner) {
        showBox(static_cast<HWND>(owner), std::wstring(text.begin(), text.end()), MB_ICONERROR);
    });
}

void showSettingsWarning(HWND owner, const std::wstring& text) { showBox(owner, text, MB_ICONWARNING); }

void showSettingsError(HWND owner, const std::wstring& text) { showBox(owner, text, MB_ICONERROR); }

void showSettingsInformation(HWND owner, const std::wstring& text) { showBox(owner, text, MB_ICONINFORMATION); }

}  // namespace kestrova
