// Entry point of the shell suites: one application object for all cases. Listing the cases
// (test discovery) needs no application and no display.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // The suites' environment, also when run by hand; the program started by the tests
    // inherits it. The browser engine's own sandbox cannot run as root.
    for (const auto& [name, value] : {std::pair{"QT_QPA_PLATFORM", "offscreen"},
                                      std::pair{"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                      std::pair{"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"},
                                      std::pair{"QT_LOGGING_RULES", "qt.webenginecontext.debug=false"}}) {
        if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
    }

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
