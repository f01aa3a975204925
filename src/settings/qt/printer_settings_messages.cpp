/*
 * Routes the settings file's error reports into error-icon message boxes titled "Printer
 * Settings", using the opaque owner pointer as the parent widget.
 */
#include "settings/printer_settings_messages.h"

#include <QString>
#include <QWidget>

#include "app/qt/message_presenter.h"
#include "settings/printer_settings_file.h"

namespace kestrova {

void installPrinterSettingsErrorBoxes()
{
    setPrinterSettingsErrorPresenter([](const std::u16string& text, void* owner) {
        showMessageBox(static_cast<QWidget*>(owner), QString::fromStdU16String(text),
                       QStringLiteral("Printer Settings"), MessageIcon::Error);
    });
}

}  // namespace kestrova
