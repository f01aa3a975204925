// The hand-over itself is portable; the Qt shell supplies its error box.
#include "app/qt/printer_settings_handover.h"

#include <QString>

#include "app/printer_settings_apply.h"
#include "app/qt/message_presenter.h"
#include "settings/printer_settings_messages.h"

namespace kestrova {

void ApplyPrinterSettings(PrinterService& service, QWidget* owner)
{
    installPrinterSettingsErrorBoxes();
    applySavedPrinters(service, [owner](const std::u16string& text) {
        showMessageBox(owner, QString::fromStdU16String(text), QStringLiteral("Kestrova"), MessageIcon::Error);
    });
}

}  // namespace kestrova
