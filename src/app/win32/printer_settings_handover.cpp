/*
 * Hands the saved printers to the shared service and shows each error text in a message box owned
 * by the main window.
 */
#include "app/win32/printer_settings_handover.h"

#include "app/printer_settings_apply.h"
#include "app/win32/shell_state.h"
#include "settings/printer_settings_messages.h"

namespace kestrova {

void ApplyPrinterSettings()
{
    installPrinterSettingsErrorBoxes();
    applySavedPrinters(printerService(), [](const std::u16string& text) {
        MessageBoxW(mainWindow.load(), toWide(text).c_str(), L"Kestrova", MB_OK | MB_ICONERROR);
    });
}

}  // namespace kestrova
