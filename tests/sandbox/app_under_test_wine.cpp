// The Windows edition's kestrova.exe as the end-to-end test runs it under Wine, as
// scripts/run-windows does: in the Wine prefix of the Windows build's suites, which trusts the
// sandbox CA in its "Root" store and holds the two demo printers in Local
// AppData\KestrovaDesktopNative (written by the Windows kestrova-demo-printers); kestrova.exe
// runs from a folder of this test, beside a print-runtime with the build's MQTT runtime and
// the sandbox CA as "ca-certificates.crt". Wine's spooler prints the Counter printer to the
// sandbox's CUPS queue (CUPS_SERVER, read when a Wine process starts).
//
// The Windows build passes its programs in the environment (tests/sandbox/CMakeLists.txt):
// KESTROVA_WINE_RUN, KESTROVA_WINE_PREFIX, KESTROVA_WINDOWS_APP, KESTROVA_WINDOWS_PRINT_RUNTIME,
// KESTROVA_WINDOWS_IMPORT_ROOT_CA and KESTROVA_WINDOWS_DEMO_PRINTERS.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "sandbox_fixture.h"

namespace kestrova::sandbox::test {

namespace {

namespace fs = std::filesystem;

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set: run this test from the Windows build's ctest";
        return {};
    }
    return value;
}

// The program's data folder in the prefix: Wine names the user's profile after the Unix user.
fs::path dataFolder()
{
    const passwd* user = ::getpwuid(::getuid());
    return fs::path(variable("KESTROVA_WINE_PREFIX")) / "drive_c" / "users" / (user ? user->pw_name : "root") /
           "AppData" / "Local" / "KestrovaDesktopNative";
}

std::string windowsPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace

bool SandboxFixture::prepareApp()
{
    const std::string wine = variable("KESTROVA_WINE_RUN");
    const std::string runtime = variable("KESTROVA_WINDOWS_PRINT_RUNTIME");
    const std::string program = variable("KESTROVA_WINDOWS_APP");
    if (wine.empty() || runtime.empty() || program.empty()) return false;

    // kestrova.exe with its runtime directory beside it, trusting the sandbox's CA.
    const fs::path folder = fs::path(scratch()) / "app";
    std::error_code error;
    fs::create_directories(folder / "print-runtime", error);
    fs::copy_file(program, folder / "kestrova.exe", error);
    for (const auto& entry : fs::directory_iterator(runtime, error)) {
        if (entry.path().extension() == ".dll")
            fs::copy_file(entry.path(), folder / "print-runtime" / entry.path().filename(), error);
    }
    fs::copy_file(KESTROVA_SANDBOX_CA_PEM, folder / "print-runtime" / "ca-certificates.crt", error);
    EXPECT_FALSE(error) << "the program's folder could not be made: " << error.message();
    if (error) return false;

    // A first start, as in a fresh home: no state of an earlier run. The prefix is shared with
    // the Windows build's other suites, so the program's data goes again at the end.
    fs::remove_all(dataFolder(), error);
    afterApp = [] {
        std::error_code ignored;
        fs::remove_all(dataFolder(), ignored);
    };
    appStopGrace = std::chrono::seconds(5);
    const std::map<std::string, std::string> none;
    const int imported =
        runProgram({wine, variable("KESTROVA_WINDOWS_IMPORT_ROOT_CA"), windowsPath(KESTROVA_SANDBOX_CA_PEM)}, none,
                   scratch() + "/prepare.log", std::chrono::seconds(120));
    EXPECT_EQ(imported, 0) << "the sandbox CA was not added to the prefix's Root store";
    const int saved = runProgram({wine, variable("KESTROVA_WINDOWS_DEMO_PRINTERS"), "--replace"}, none,
                                 scratch() + "/prepare.log", std::chrono::seconds(120));
    EXPECT_EQ(saved, 0) << "kestrova-demo-printers failed";
    return imported == 0 && saved == 0;
}

bool SandboxFixture::startApp()
{
    const std::string wine = variable("KESTROVA_WINE_RUN");
    if (wine.empty()) return false;
    return launchApp({wine, scratch() + "/app/kestrova.exe"},
                     {{"CUPS_SERVER", "127.0.0.1:" + std::to_string(KESTROVA_SANDBOX_CUPS_PORT)}});
}

// kestrova.exe does not end on SIGTERM under Wine: its process is ended after a short grace,
// which a restart must survive as well (everything it printed is recorded by then).
bool SandboxFixture::stopApp()
{
    if (app) app->stop(appStopGrace);
    return !app || !app->running();
}

}  // namespace kestrova::sandbox::test
