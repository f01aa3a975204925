// kestrova_import_root_ca <certificate file>: trusts a test CA inside the Wine prefix it runs in.

#include <cstdio>
#include <string>

#include "root_store.h"

// Exits with 2 for a usage or path problem, 1 when the import fails, and 0 on success.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: kestrova_import_root_ca CERTIFICATE_FILE\n", stderr);
        return 2;
    }
    std::string path;
    // Any UTF-16 unit above 0x7F is refused, so narrowing each unit to char keeps the path
    // unchanged for importRootCertificate.
    for (const wchar_t* unit = argv[1]; *unit != L'\0'; ++unit) {
        if (*unit > 0x7F) {
            std::fputs("kestrova_import_root_ca: the certificate path must be ASCII\n", stderr);
            return 2;
        }
        path.push_back(static_cast<char>(*unit));
    }
    std::string error;
    if (!kestrova::test::importRootCertificate(path, error)) {
        std::fprintf(stderr, "kestrova_import_root_ca: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
