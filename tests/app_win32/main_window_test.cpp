// The main window of a running kestrova.exe: its strip, its close paths, the exit PIN, the
// end of the session, the single instance, the Run value and the service's reports.
#include <gtest/gtest.h>

#include "platform/wide_text_win32.h"
#include "settings/printer_settings_file.h"
#include "shell_driver.h"

namespace kestrova::test {
namespace {

// These are the control ids of the shell's main window, as the tests look them up with GetDlgItem.
constexpr int kMinimize = 1001, kReload = 1002, kExit = 1003, kPrinters = 1004;
constexpr int kStatusPrint = 1005, kStatusApi = 1006, kStatusUpdates = 1007;
// Posting this message to the window brings it back to the front. Tests use it to restore the
// window after it was minimised.
constexpr UINT kBringToFront = WM_APP + 3;
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring runValue()
{
    wchar_t value[1024] = {};
    // RegGetValueW takes the buffer size in bytes, not in characters.
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Kestrova Desktop", RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        // A missing value or a failed read gives a marker text, so a comparison fails visibly
        // instead of matching an empty string.
        return L"<missing>";
    }
    return value;
}

void setRunValue(const std::wstring& data)
{
    // The byte count includes the terminating null, as REG_SZ data needs.
    RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Kestrova Desktop", REG_SZ, data.c_str(),
                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

std::string narrow(const std::wstring& text) { return narrowToUtf8(text); }

// appData is declared before shell, so it is constructed before the shell starts and destroyed
// after the shell is gone.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shell.started());
        window = shell.mainWindow();
        ASSERT_NE(window, nullptr) << "the main window did not appear";
    }

    HWND control(int id) const { return GetDlgItem(window, id); }
    std::wstring text(int id) const { return windowText(control(id)); }
    bool textBecomes(int id, const std::wstring& expected) const
    {
        // waitUntil polls this condition, because the window belongs to another process and its
        // text changes asynchronously.
        return waitUntil([&] { return text(id) == expected; });
    }

    // Opens the exit prompt and returns its input field.
    HWND openPrompt(int command, const std::wstring& title)
    {
        click(window, command);
        // Returns null when the prompt with this title does not appear. The input field has id 1.
        prompt = shell.waitForWindow(L"KestrovaCodePrompt", title);
        return prompt == nullptr ? nullptr : GetDlgItem(prompt, 1);
    }

    PrivateAppData appData;
    ShellProcess shell;
    HWND window = nullptr;
    HWND prompt = nullptr;
};

TEST_F(MainWindowTest, StripStartsWithItsTextsAndPlaces)
{
    struct Expected {
        int id;
        const wchar_t* className;
        const wchar_t* text;
    };
    const Expected controls[] = {
        {kMinimize, L"Button", L"_"},
        {kReload, L"Button", L"Reload"},
        {kExit, L"Button", L"Exit"},
        {kPrinters, L"Button", L"Printers"},
        {kStatusApi, L"Static", L"API: Checking..."},
        {kStatusUpdates, L"Static", L"Print job updates: Connecting..."},
    };
    // The display must hold the whole window, or the system shrinks it.
    ASSERT_GE(GetSystemMetrics(SM_CXSCREEN), 1440) << "run under a display of at least 1440 x 900";
    // If the screen is smaller than 1440 x 900, the system would shrink the window and the size
    // checks below would fail for that reason alone.
    ASSERT_GE(GetSystemMetrics(SM_CYSCREEN), 900) << "run under a display of at least 1440 x 900";
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 1440);
    EXPECT_EQ(outer.bottom - outer.top, 900);
    for (const Expected& expected : controls) {
        SCOPED_TRACE(expected.id);
        ASSERT_NE(control(expected.id), nullptr);
        EXPECT_EQ(className(control(expected.id)), expected.className);
        // The service may already have reported; the buttons never change.
        if (expected.className[0] == L'B') {
            EXPECT_EQ(text(expected.id), expected.text);
        }
    }
    RECT api = placeInParent(control(kStatusApi));
    RECT updates = placeInParent(control(kStatusUpdates));
    // The API line starts at x 12 and is 224 wide, so it ends at 236. The updates line starts 4
    // pixels later, at 240.
    EXPECT_EQ(api.left, 12);
    EXPECT_EQ(api.top, 11);
    EXPECT_EQ(api.right - api.left, 224);
    EXPECT_EQ(updates.left, 240);
    EXPECT_EQ(updates.right - updates.left, 245);
}

TEST_F(MainWindowTest, ResizingKeepsTheButtonsRightAlignedAndThePrintLineInset)
{
    struct Edge {
        int id;
        int rightGap;
        int width;
    };
    // The buttons are anchored to the right edge with 8-pixel gaps. For example, the minimise
    // button ends 6 pixels from the right and is 44 wide, so it starts at 50. Reload then ends at
    // 50 + 8 = 58 and starts at 58 + 90 = 148. Exit ends at 156.
    const Edge buttons[] = {{kMinimize, 6, 44}, {kReload, 58, 90}, {kExit, 156, 62}, {kPrinters, 226, 90}};
    // At 300 the four buttons and their gaps need 226 + 90 = 316 pixels. The test still expects
    // the same right-anchored gaps, so the leftmost button starts left of the client area.
    for (int outerWidth : {1440, 1100, 800, 500, 300}) {
        SCOPED_TRACE(outerWidth);
        SetWindowPos(window, nullptr, 0, 0, outerWidth, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Waits for the resize to take effect in the shell's process before measuring.
        ASSERT_TRUE(waitUntil([&] {
            RECT outer{};
            GetWindowRect(window, &outer);
            return outer.right - outer.left == outerWidth;
        }));
        const int width = clientWidth(window);
        // The layout may lag behind the new size, so the test first waits for the minimise button
        // to sit 6 pixels from the right edge.
        ASSERT_TRUE(waitUntil([&] { return placeInParent(control(kMinimize)).right == width - 6; }));
        for (const Edge& button : buttons) {
            RECT place = placeInParent(control(button.id));
            EXPECT_EQ(width - place.right, button.rightGap) << button.id;
            EXPECT_EQ(place.right - place.left, button.width) << button.id;
            EXPECT_EQ(place.top, 5) << button.id;
            EXPECT_EQ(place.bottom - place.top, 30) << button.id;
        }
        RECT line = placeInParent(control(kStatusPrint));
        EXPECT_EQ(line.left, 12);
        EXPECT_EQ(width - line.right, 12);
        EXPECT_EQ(line.top, 43);
        // The print line spans the client width minus a 12-pixel inset on each side, with its top
        // at 43 and a height of 22, below the 5..35 button row.
        EXPECT_EQ(line.bottom - line.top, 22);
    }
}

TEST_F(MainWindowTest, EveryOrdinaryCloseOnlyMinimises)
{
    struct Case {
        const char* name;
        std::function<void(HWND)> close;
    };
    const Case cases[] = {
        {"WM_CLOSE from another program", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
        {"Alt+F4 / taskbar close (SC_CLOSE)", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"the _ button", [](HWND w) { click(w, kMinimize); }},
        {"WM_CLOSE after a cancelled end of session",
         [](HWND w) {
             // WM_ENDSESSION with FALSE means the session end was cancelled, so the close that
             // follows must still only minimise.
             SendMessageW(w, WM_ENDSESSION, FALSE, 0);
             PostMessageW(w, WM_CLOSE, 0, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the window before each case, so that the minimise the case causes can be seen.
        PostMessageW(window, kBringToFront, 0, 0);
        ASSERT_TRUE(waitUntil([&] { return !IsIconic(window); }));
        c.close(window);
        EXPECT_TRUE(waitUntil([&] { return IsIconic(window) != FALSE; }));
        EXPECT_TRUE(shell.running());
        EXPECT_TRUE(IsWindow(window));
    }
    // Maximising is swallowed.
    PostMessageW(window, kBringToFront, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return !IsIconic(window); }));
    // SendMessageW returns only after the window has handled the message, so IsZoomed can be
    // checked at once without waiting.
    SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_FALSE(IsZoomed(window));
}

TEST_F(MainWindowTest, ExitRefusesEveryOtherTextAndCancelKeepsRunning)
{
    // These cases cover an empty text, the right digits padded with a space on either side, other
    // digits, one digit too many, and a 204-character text that ends in the right digits.
    const std::wstring wrong[] = {L"", L"6294 ", L" 6294", L"1234", L"62945", std::wstring(200, L'6') + L"6294"};
    HWND input = openPrompt(kExit, L"Exit Kestrova");
    ASSERT_NE(input, nullptr);
    for (const std::wstring& typed : wrong) {
        // The copy narrows each wide character on its own, only to label the trace for these ASCII
        // cases.
        SCOPED_TRACE(std::string(typed.begin(), typed.end()));
        typeText(input, typed);
        click(prompt, IDOK);
        MessageBoxSeen box = shell.waitForMessageBox(L"Kestrova");
        ASSERT_NE(box.window, nullptr);
        EXPECT_EQ(box.text, L"Invalid key or PIN.");
        answer(box, IDOK);
        EXPECT_TRUE(waitUntil([&] { return !IsWindow(box.window); }));
        // After each refusal the field is emptied and gets the focus again, ready for the next
        // attempt.
        EXPECT_TRUE(waitUntil([&] { return windowText(input).empty() && shell.focusedControl(prompt) == input; }));
        EXPECT_TRUE(IsWindow(prompt));
    }
    // Escape is ignored; the close box cancels without a message.
    pressKey(input, VK_ESCAPE);
    typeText(input, L"6294");
    requestClose(prompt);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(prompt); }));
    EXPECT_FALSE(shell.anyMessageBox());
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(text(kExit), L"Exit");
}

TEST_F(MainWindowTest, ThePromptIsTopMostOwnedAndSized)
{
    HWND input = openPrompt(kPrinters, L"Printer Settings");
    ASSERT_NE(input, nullptr);
    EXPECT_NE(GetWindowLongPtrW(prompt, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetWindow(prompt, GW_OWNER), window);
    RECT outer{};
    GetWindowRect(prompt, &outer);
    // The prompt's outer size is fixed at 395 x 195. The input hides what is typed, and the label
    // is the control with id 0.
    EXPECT_EQ(outer.right - outer.left, 395);
    EXPECT_EQ(outer.bottom - outer.top, 195);
    EXPECT_NE(GetWindowLongPtrW(input, GWL_STYLE) & ES_PASSWORD, 0);
    EXPECT_EQ(windowText(GetDlgItem(prompt, 0)), L"Enter PIN to manage printers");
    // A wrong PIN for the printers opens nothing.
    typeText(input, L"0000");
    click(prompt, IDOK);
    MessageBoxSeen box = shell.waitForMessageBox(L"Kestrova");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, L"Invalid key or PIN.");
    answer(box, IDOK);
    requestClose(prompt);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(prompt); }));
    // After the refusal and the cancel, no settings window exists and the main window is not left
    // disabled.
    EXPECT_EQ(shell.findWindow(L"KestrovaNativePrinterSettings"), nullptr);
    EXPECT_TRUE(IsWindowEnabled(window));
}

TEST_F(MainWindowTest, NotificationsOpenTheWindowOrThePopupMenu)
{
    // The notification messages carry the mouse event in lParam.
    constexpr UINT kNotify = WM_APP + 1;
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(waitUntil([&] { return IsIconic(window) != FALSE; }));
    // Other mouse messages do nothing; a double click opens the window.
    PostMessageW(window, kNotify, 0, WM_LBUTTONDOWN);
    PostMessageW(window, kNotify, 0, WM_MOUSEMOVE);
    DWORD_PTR result = 0;
    // Gives the window's thread up to 5 seconds to answer a message before the test checks that it
    // is still minimised.
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    EXPECT_TRUE(IsIconic(window));
    PostMessageW(window, kNotify, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(waitUntil([&] { return !IsIconic(window); }));

    // A right click shows the popup menu: its first item opens the window, its last one
    // ("Exit (PIN required)", after a separator) asks for the exit PIN.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(waitUntil([&] { return IsIconic(window) != FALSE; }));
    PostMessageW(window, kNotify, 0, WM_RBUTTONUP);
    // "#32768" is the system class of popup menus.
    HWND menu = shell.waitForWindow(L"#32768");
    ASSERT_NE(menu, nullptr);
    // With no item selected, Down selects the first item and Up wraps around to the last.
    pressKey(menu, VK_DOWN);
    pressKey(menu, VK_RETURN);
    EXPECT_TRUE(waitUntil([&] { return !IsIconic(window) && !IsWindow(menu); }));

    PostMessageW(window, kNotify, 0, WM_RBUTTONUP);
    menu = shell.waitForWindow(L"#32768");
    ASSERT_NE(menu, nullptr);
    pressKey(menu, VK_UP);
    pressKey(menu, VK_RETURN);
    HWND exitPrompt = shell.waitForWindow(L"KestrovaCodePrompt", L"Exit Kestrova");
    ASSERT_NE(exitPrompt, nullptr);
    requestClose(exitPrompt);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(exitPrompt); }));
    EXPECT_TRUE(shell.running());
}

TEST_F(MainWindowTest, ExitWithThePinStopsTheServiceAndEndsWithZero)
{
    HWND input = openPrompt(kExit, L"Exit Kestrova");
    ASSERT_NE(input, nullptr);
    typeText(input, L"6294");
    pressKey(input, VK_RETURN);
    // The right PIN followed by Enter makes the program exit with code 0.
    EXPECT_EQ(shell.waitForExit(), 0);
}

TEST_F(MainWindowTest, ConfirmButtonAcceptsThePinLikeEnter)
{
    HWND input = openPrompt(kExit, L"Exit Kestrova");
    ASSERT_NE(input, nullptr);
    typeText(input, L"6294");
    click(prompt, IDOK);
    EXPECT_EQ(shell.waitForExit(), 0);
}

TEST_F(MainWindowTest, AfterTheSessionReallyEndsACloseNeedsNoPin)
{
    // WM_ENDSESSION with TRUE means the session really ends. After it, the close request exits
    // with 0 and no prompt appears.
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    requestClose(window);
    EXPECT_EQ(shell.waitForExit(), 0);
}

TEST_F(MainWindowTest, ASecondStartBringsTheFirstToTheFrontAndTouchesNothing)
{
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(waitUntil([&] { return IsIconic(window) != FALSE; }));
    // The Run value is set beforehand to check that the second start leaves it unchanged.
    setRunValue(L"left by the test");

    ShellProcess second;
    ASSERT_TRUE(second.started());
    // The second instance exits with 0 on its own, after bringing the first one back to the front.
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(waitUntil([&] { return !IsIconic(window) && IsWindowVisible(window); }));
    EXPECT_EQ(runValue(), L"left by the test");
    EXPECT_TRUE(shell.running());
}

void writeFile(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS replaces any existing file. When the ASSERT fails, it returns from this
    // function only, not from the calling test.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// A real service, started by the shell against nothing: it reports its own state and
// failures, and the shell shows them.
TEST(ShellServiceTest, TheServicesOwnReportsReachTheStatusLines)
{
    struct Case {
        const char* name;
        std::function<void(PrivateAppData&)> prepare;
        const wchar_t* api;
        const wchar_t* updates;
        const wchar_t* print;
    };
    // Each case prepares a fresh data directory before the shell starts, and then expects the
    // three lines that the service's reports produce.
    const Case cases[] = {
        {"no printers saved", [](PrivateAppData&) {}, L"API: Not configured", L"Print job updates: Not connected",
         L"Print: No print job service device token is registered."},
        {"one printer saved and handed over",
         [](PrivateAppData&) {
             SavedPrinter printer;
             printer.name = u"Front";
             printer.apiKey = u"key|P1|x";
             printer.destination = u"127.0.0.1";
             ASSERT_TRUE(savePrinterSettings({printer}, nullptr));
         },
         L"API: Not connected", L"Print job updates: Not connected",
         L"Print: No print job service device token is registered."},
        {"a damaged service state file fails the start",
         [](PrivateAppData& appData) {
             CreateDirectoryW(appData.dataDirectory().c_str(), nullptr);
             // These bytes are not a protected blob, so the service cannot decrypt its state file
             // when it starts.
             writeFile(appData.dataDirectory() + L"\\printer-service.dat", "not a protected blob");
         },
         L"API: Not configured", L"Print job updates: Not connected",
         L"Print: Printer settings could not be decrypted on this Windows account."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateAppData appData;
        c.prepare(appData);
        ShellProcess shell;
        HWND window = shell.mainWindow();
        ASSERT_NE(window, nullptr);
        auto becomes = [&](int id, const std::wstring& expected) {
            bool reached = waitUntil([&] { return windowText(GetDlgItem(window, id)) == expected; });
            // On failure, the line's actual text is printed in UTF-8.
            EXPECT_TRUE(reached) << narrow(windowText(GetDlgItem(window, id)));
        };
        becomes(kStatusPrint, c.print);
        becomes(kStatusUpdates, c.updates);
        becomes(kStatusApi, c.api);
        // The service's failures show up only in the status lines, never as a message box.
        EXPECT_FALSE(shell.anyMessageBox());
    }
}

TEST(ShellStartTest, ADamagedSettingsFileIsReportedBeforeTheWindowShowsAndKeepsTheSettingsClosed)
{
    PrivateAppData appData;
    CreateDirectoryW(appData.dataDirectory().c_str(), nullptr);
    writeFile(appData.dataDirectory() + L"\\printers.dat", "damaged");
    const std::wstring refused = L"Windows could not decrypt printer settings for this user. The file has been preserved.";
    ShellProcess shell;
    MessageBoxSeen box = shell.waitForMessageBox(L"Printer Settings");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, refused);
    // While the box is open, no main window of the shell's class exists yet.
    EXPECT_EQ(shell.findWindow(L"KestrovaDesktopNative"), nullptr);  // not shown yet
    answer(box, IDOK);
    HWND window = shell.mainWindow();
    ASSERT_NE(window, nullptr);

    click(window, kPrinters);
    HWND prompt = shell.waitForWindow(L"KestrovaCodePrompt", L"Printer Settings");
    ASSERT_NE(prompt, nullptr);
    // Even after the accepted PIN, the damaged file keeps the settings window from opening and
    // shows the same message again.
    typeText(GetDlgItem(prompt, 1), L"6294");
    click(prompt, IDOK);
    box = shell.waitForMessageBox(L"Printer Settings");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, refused);
    answer(box, IDOK);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(box.window); }));
    EXPECT_EQ(shell.findWindow(L"KestrovaNativePrinterSettings"), nullptr);
    EXPECT_TRUE(IsWindowEnabled(window));
}

// A quit request taken by a nested loop (the PIN prompt's, the settings window's) ends that
// loop and still reaches the program's own loop, which ends the program with 0.
TEST(ShellQuitTest, AQuitRequestInsideANestedLoopEndsTheProgram)
{
    struct Case {
        const char* name;
        bool openSettings;
    };
    const Case cases[] = {{"PIN prompt open", false}, {"printer settings window open", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateAppData appData;
        ShellProcess shell;
        HWND window = shell.mainWindow();
        ASSERT_NE(window, nullptr);
        click(window, kPrinters);
        HWND prompt = shell.waitForWindow(L"KestrovaCodePrompt", L"Printer Settings");
        ASSERT_NE(prompt, nullptr);
        if (c.openSettings) {
            typeText(GetDlgItem(prompt, 1), L"6294");
            click(prompt, IDOK);
            ASSERT_NE(shell.waitForWindow(L"KestrovaNativePrinterSettings", L"Printer Settings"), nullptr);
        }
        // The quit request goes straight to the window's thread queue, where the open nested loop
        // takes it first.
        PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 0, 0);
        EXPECT_EQ(shell.waitForExit(), 0);
    }
}

TEST(ShellStartTest, TheRunValueIsRewrittenWithTheQuotedPath)
{
    PrivateAppData appData;
    setRunValue(L"\"C:\\somewhere\\else.exe\"");
    ShellProcess shell;
    ASSERT_NE(shell.mainWindow(), nullptr);
    // At start the shell replaces a foreign Run value with its own executable path in quotes.
    EXPECT_EQ(runValue(), L"\"" + ShellProcess::executablePath() + L"\"");
}

}  // namespace
}  // namespace kestrova::test
