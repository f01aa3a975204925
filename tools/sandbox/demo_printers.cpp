// kestrova-demo-printers: saves the demo's two receipt printers in the printer settings file
// of the current user (XDG_DATA_HOME, protected with the key under XDG_CONFIG_HOME; in the
// Windows edition Local AppData, protected by the system), through the program's own
// savePrinterSettings, so the file is exactly what the settings window would write:
//
//   Kitchen printer  key "sandbox|P1|demo"  raw TCP to 127.0.0.1:<raw printer port>
//   Counter printer  key "sandbox|P2|demo"  the CUPS queue "sandbox-counter"
//
// An existing file is kept (the demo's printers may have been edited in the settings window)
// unless --replace is given.

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "service/json.h"
#include "settings/printer_settings_file.h"

int main(int argc, char** argv)
{
    const bool replace = argc == 2 && std::strcmp(argv[1], "--replace") == 0;
    if (argc > 2 || (argc == 2 && !replace)) {
        std::cerr << "usage: kestrova-demo-printers [--replace]\n";
        return 2;
    }
    kestrova::setPrinterSettingsErrorPresenter([](const std::u16string& text, void*) {
        std::cerr << "kestrova-demo-printers: " << kestrova::utf16ToUtf8(text) << "\n";
    });
    const std::string path = kestrova::printerSettingsPath();
    if (path.empty()) {
        std::cerr << "kestrova-demo-printers: the data folder cannot be used\n";
        return 1;
    }
    struct stat existing {};
    if (!replace && ::stat(path.c_str(), &existing) == 0) {
        std::cout << "kept the saved printers in " << path << "\n";
        return 0;
    }

    kestrova::SavedPrinter kitchen;
    kitchen.name = u"Kitchen printer";
    kitchen.apiKey = u"sandbox|P1|demo";
    kitchen.destination = u"127.0.0.1";
    kitchen.port = KESTROVA_SANDBOX_RAW_PRINTER_PORT;
    kitchen.copies = 1;
    kitchen.transport = kestrova::PrinterTransport::Network;

    kestrova::SavedPrinter counter;
    counter.name = u"Counter printer";
    counter.apiKey = u"sandbox|P2|demo";
    counter.destination = kestrova::utf8ToUtf16(KESTROVA_SANDBOX_CUPS_QUEUE);
    counter.port = 0;
    counter.copies = 1;
    counter.transport = kestrova::PrinterTransport::Shared;

    if (!kestrova::savePrinterSettings({kitchen, counter}, nullptr)) return 1;
    std::cout << "saved the demo printers in " << path << "\n";
    return 0;
}
