#pragma once
// The main window with a service of its own (its outside world unreachable), and the helpers
// its suites share.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/qt/main_window.h"
#include "app/qt/report_inbox.h"
#include "shell_test_support.h"
#include "webview/qt/web_view_host.h"

namespace kestrova::test {

using Status = PrinterService::Status;
using JobResult = PrinterService::JobResult;

inline Status status(bool updates, bool configured, bool api, std::string message)
{
    Status s;
    s.jobUpdatesConnected = updates;
    s.printersConfigured = configured;
    s.apiConnected = api;
    s.message = std::move(message);
    return s;
}

// One main window, shown, per case; the service starts only where a case asks for it.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(service);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        service.stop();
    }

    // Starts the service with the window's callbacks, wrapped so the test sees every status
    // the service reports, including those the window drops while it closes.
    void startService()
    {
        auto toWindow = statusAdapter(window->reports());
        service.setCallbacks(
            [this, toWindow](const Status& s) {
                {
                    std::lock_guard lock(seenMutex);
                    seenMessages.push_back(s.message);
                }
                toWindow(s);
            },
            jobResultAdapter(window->reports()));
        std::string error;
        ASSERT_TRUE(service.start(QString(dirs.dataDirectory()).toStdU16String(), u"/nonexistent/print-runtime", error))
            << error;
    }

    std::vector<std::string> seen()
    {
        std::lock_guard lock(seenMutex);
        return seenMessages;
    }

    template <typename T = QWidget>
    T* control(const char* id)
    {
        T* found = window->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    QString text(const char* id) { return control<QLabel>(id)->text(); }

    // Reports from another thread, as the service does; returns once the report is posted.
    void postFromWorker(const std::function<void()>& post)
    {
        std::thread worker(post);
        worker.join();
    }

    UserDirectories dirs;
    PrinterService service{unreachableDeployment(), ServiceIntervals{}};
    std::unique_ptr<MainWindow> window;
    MessageRecorder messages;
    std::mutex seenMutex;
    std::vector<std::string> seenMessages;
};

}  // namespace kestrova::test
