// The main window's handling of the service's posted reports, in this process: the adapters
// copy each report to the heap and post it, the window shows it and frees it, and reports
// still queued when the window goes are freed unread.
#include <gtest/gtest.h>

#include "app/win32/main_window.h"
#include "app/win32/service_reports.h"
#include "app/win32/shell_state.h"
#include "app/win32/window_messages.h"

namespace kestrova {
namespace {

void pumpPending()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::wstring lineText(int id)
{
    wchar_t text[1024] = {};
    GetDlgItemTextW(mainWindow.load(), id, text, 1024);
    return text;
}

bool reportQueued()
{
    MSG message;
    return PeekMessageW(&message, nullptr, WM_APP_SERVICE_STATUS, WM_APP_JOB_RESULT, PM_NOREMOVE) != FALSE;
}

// One main window for the whole suite: mainWindow is set once, as in the program.
class MainWindowReportsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterMainWindowClass(GetModuleHandleW(nullptr));
        ASSERT_NE(CreateMainWindow(GetModuleHandleW(nullptr)), nullptr) << "needs a display";
    }
};

PrinterService::Status status(bool updates, bool configured, bool api, std::string message)
{
    PrinterService::Status s;
    s.jobUpdatesConnected = updates;
    s.printersConfigured = configured;
    s.apiConnected = api;
    s.message = std::move(message);
    return s;
}

TEST_F(MainWindowReportsTest, StatusesSetTheThreeLines)
{
    struct Case {
        PrinterService::Status status;
        const wchar_t* api;
        const wchar_t* updates;
        const wchar_t* print;
    };
    const Case cases[] = {
        {status(true, false, true, "Connected"), L"API: Not configured", L"Print job updates: Connected",
         L"Print: Connected"},
        {status(false, true, true, "ok"), L"API: Connected", L"Print job updates: Not connected", L"Print: ok"},
        {status(false, true, false, ""), L"API: Not connected", L"Print job updates: Not connected", L"Print: "},
        // Plain text: no markup, no mnemonic, every character as it came.
        {status(false, true, false, "a & b <b>c</b>"), L"API: Not connected", L"Print job updates: Not connected",
         L"Print: a & b <b>c</b>"},
        {status(false, true, false, "Caf\xC3\xA9 \xFF!"), L"API: Not connected",
         L"Print job updates: Not connected", L"Print: Caf\u00E9 \uFFFD!"},
    };
    for (const Case& c : cases) {
        StatusAdapter(c.status);
        pumpPending();
        EXPECT_EQ(lineText(IDC_STATUS_API), c.api);
        EXPECT_EQ(lineText(IDC_STATUS_UPDATES), c.updates);
        EXPECT_EQ(lineText(IDC_STATUS_PRINT), c.print);
    }
    LONG_PTR style = GetWindowLongPtrW(GetDlgItem(mainWindow.load(), IDC_STATUS_PRINT), GWL_STYLE);
    EXPECT_NE(style & SS_NOPREFIX, 0);
}

TEST_F(MainWindowReportsTest, JobResultsAndStatusesShareThePrintLineLatestWins)
{
    StatusAdapter(status(true, true, true, "Connected"));
    JobResultAdapter({"J1", "P1", true, "ignored"});
    pumpPending();
    EXPECT_EQ(lineText(IDC_STATUS_PRINT), L"Print job: J1 printed");
    JobResultAdapter({"J2", "P1", false, "Printer unreachable"});
    pumpPending();
    EXPECT_EQ(lineText(IDC_STATUS_PRINT), L"Print job: J2 failed: Printer unreachable");
    StatusAdapter(status(true, true, true, "Connected"));
    pumpPending();
    EXPECT_EQ(lineText(IDC_STATUS_PRINT), L"Print: Connected");

    // A report without a payload changes nothing.
    PostMessageW(mainWindow.load(), WM_APP_SERVICE_STATUS, 0, 0);
    PostMessageW(mainWindow.load(), WM_APP_JOB_RESULT, 0, 0);
    pumpPending();
    EXPECT_EQ(lineText(IDC_STATUS_PRINT), L"Print: Connected");
}

TEST_F(MainWindowReportsTest, DrainRemovesEveryQueuedReport)
{
    StatusAdapter(status(false, false, false, "one"));
    JobResultAdapter({"J3", "P1", true, ""});
    StatusAdapter(status(false, false, false, "two"));
    // A quit request already queued is handed out by every filtered peek; it is kept.
    PostQuitMessage(7);
    EXPECT_EQ(DrainServiceReports(mainWindow.load()), 3);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_FALSE(reportQueued());
    pumpPending();
    EXPECT_NE(lineText(IDC_STATUS_PRINT), L"Print: two");
}

// Last: the window goes. Reports queued for it are freed unread by its destruction, which
// also stops the (never started) service and asks the loop to quit.
TEST_F(MainWindowReportsTest, DestructionFreesQueuedReportsAndQuits)
{
    StatusAdapter(status(false, false, false, "late"));
    JobResultAdapter({"J4", "P1", false, "late"});
    ASSERT_TRUE(reportQueued());
    DestroyWindow(mainWindow.load());
    // The quit request comes first: a queue holding one hands it out whatever the filter.
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_FALSE(reportQueued());
}

}  // namespace
}  // namespace kestrova
