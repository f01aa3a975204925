// Entry point of the browser suites: HOME (with the NSS database that trusts the test CA)
// must be in place before the engine starts, and the engine needs its application object.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <cstdlib>

#include "engine_harness.h"
#include "test_ca.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // The suite's environment, also when the runner passed only part of it: headless, no
    // GPU, and no sandbox for a root user (the engine refuses to start sandboxed as root).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

    kestrova::webtest::EngineHome home(kestrova::test::sharedTestCertificates().caPem);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
