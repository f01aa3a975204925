// The Qt kestrova as the end-to-end test runs it: headless, in a demo home of its own
// (tools/sandbox/prepare-demo-home), printing to the sandbox's CUPS queue.

#include "sandbox_fixture.h"

namespace kestrova::sandbox::test {

bool SandboxFixture::prepareApp()
{
    // The script gets the home to fill and the build directory, logs to prepare.log and has at
    // most 60 seconds.
    const int code =
        runProgram({"/bin/bash", KESTROVA_PREPARE_DEMO_HOME, scratch() + "/home", KESTROVA_TEST_BINARY_DIR}, {},
                   scratch() + "/prepare.log", std::chrono::seconds(60));
    // EXPECT records the failure, while the returned bool lets the caller stop before starting the
    // app.
    EXPECT_EQ(code, 0) << "prepare-demo-home failed";
    return code == 0;
}

bool SandboxFixture::startApp()
{
    const std::string home = scratch() + "/home";
    // Every XDG directory sits under the scratch home so the app touches none of the real user's
    // files, and the offscreen platform with blank display variables keeps it headless.
    return launchApp({KESTROVA_APP_BINARY},
                     {
                         {"HOME", home},
                         {"XDG_CONFIG_HOME", home + "/.config"},
                         {"XDG_DATA_HOME", home + "/.local/share"},
                         {"XDG_CACHE_HOME", home + "/.cache"},
                         {"XDG_RUNTIME_DIR", home + "/runtime"},
                         {"CUPS_SERVER", "127.0.0.1:" + std::to_string(KESTROVA_SANDBOX_CUPS_PORT)},
                         {"QT_QPA_PLATFORM", "offscreen"},
                         {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                         {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"},
                         {"DISPLAY", ""},
                         {"WAYLAND_DISPLAY", ""},
                     });
}

// With no app there is nothing to stop, which counts as success.
bool SandboxFixture::stopApp() { return !app || app->stop(); }

}  // namespace kestrova::sandbox::test
