// The printer settings window of a running kestrova.exe, opened through "Printers" and the
// PIN: the form's checks and focus moves, saving, removing, the connection type and the
// test print.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/wide_text_win32.h"
#include "loopback_printer.h"
#include "settings/printer_settings_file.h"
#include "settings/test_print.h"
#include "shell_driver.h"

namespace kestrova::test {
namespace {

// Drives the printer settings window of a separately started program through ShellProcess and the
// free helpers of shell_driver.h, with a fresh process and private data folder for each test.
// SetUp opens the window through the Printers button and the code prompt. Each test then sets
// control texts, posts clicks and selection notifications, and checks the outcome through message
// boxes, list lines, labels, focus and the settings read back with loadPrinterSettings. Clicks are
// posted and handled later, so most checks of their results poll with waitUntil. kPrinters and
// kStatusApi are control ids of the main window, and the enum holds the settings window's ids;
// both must match the program's.
constexpr int kPrinters = 1004, kStatusApi = 1006;
enum : int {
    kList = 100, kNew = 101, kRemove = 102, kName = 103, kKey = 104, kCopies = 105, kConnection = 106,
    kDestination = 107, kPort = 108, kDestinationLabel = 109, kPortLabel = 110, kSave = 111, kClose = 112,
    kTest = 113,
};

// Messages streamed into gtest failures take narrow text, so wide window texts are converted for
// them.
std::string narrow(const std::wstring& text) { return narrowToUtf8(text); }

// Reads the settings the program wrote into the private data folder.
std::vector<SavedPrinter> savedPrinters()
{
    std::vector<SavedPrinter> printers;
    // A failed load is recorded as a test failure, but the vector is still returned so the
    // caller's own checks go on.
    EXPECT_TRUE(loadPrinterSettings(printers));
    return printers;
}

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test before anything else when the process could not be created.
        ASSERT_TRUE(shell.started());
        main = shell.mainWindow();
        ASSERT_NE(main, nullptr);
        // Every test begins with the settings window already open.
        openSettings();
    }

    void openSettings()
    {
        // The click is posted, so the prompt appears some time later; it is found by its class and
        // title, not at once.
        click(main, kPrinters);
        HWND prompt = shell.waitForWindow(L"KestrovaCodePrompt", L"Printer Settings");
        ASSERT_NE(prompt, nullptr);
        // Control 1 of the prompt is the code field; the code is typed before OK is posted.
        typeText(GetDlgItem(prompt, 1), L"6294");
        click(prompt, IDOK);
        // The settings window exists only after the prompt accepted the code.
        settings = shell.waitForWindow(L"KestrovaNativePrinterSettings", L"Printer Settings");
        ASSERT_NE(settings, nullptr);
    }

    // Looks up a control of the settings window by id on every call rather than caching the
    // handle.
    HWND control(int id) const { return GetDlgItem(settings, id); }
    std::wstring text(int id) const { return windowText(control(id)); }

    // Fills the whole form in one call. The connection defaults to 0, the first entry of the
    // connection list, which the tests use as TCP.
    void fill(const std::wstring& name, const std::wstring& key, const std::wstring& copies,
              const std::wstring& destination, const std::wstring& port, int connection = 0)
    {
        typeText(control(kName), name);
        typeText(control(kKey), key);
        typeText(control(kCopies), copies);
        selectConnection(connection);
        typeText(control(kDestination), destination);
        typeText(control(kPort), port);
    }

    void selectConnection(int index)
    {
        // CB_SETCURSEL changes the selection without notifying the parent, so the change
        // notification a user's choice would produce is posted separately.
        SendMessageW(control(kConnection), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        PostMessageW(settings, WM_COMMAND, MAKEWPARAM(kConnection, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(control(kConnection)));
    }

    void selectLine(int index)
    {
        // LB_SETCURSEL sends no LBN_SELCHANGE, so it is posted by hand to make the window load the
        // selected entry into the form.
        SendMessageW(control(kList), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        PostMessageW(settings, WM_COMMAND, MAKEWPARAM(kList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(control(kList)));
    }

    // Returns the list box lines in order, read through LB_GETCOUNT and LB_GETTEXT, and returns
    // none when the list is empty.
    std::vector<std::wstring> listLines() const
    {
        std::vector<std::wstring> lines;
        auto count = SendMessageW(control(kList), LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t line[1024] = {};
            SendMessageW(control(kList), LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
            lines.emplace_back(line);
        }
        return lines;
    }

    // Expects one "Printer Settings" box with this text, answers it and waits for it to go.
    void expectBox(const std::wstring& expected, int button = IDOK)
    {
        MessageBoxSeen box = shell.waitForMessageBox(L"Printer Settings");
        // ASSERT ends the helper when no box appears, and the message names the expected text so
        // the failing case can be told apart.
        ASSERT_NE(box.window, nullptr) << "no box for: " << narrow(expected);
        EXPECT_EQ(box.text, expected);
        answer(box, button);
        // Waiting for the box to close keeps the next step from seeing this same box again.
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(box.window); }));
    }

    // Saves and waits until the first list line shows the entry as the program formats it.
    void save(const std::wstring& expectedList0)
    {
        click(settings, kSave);
        // On timeout, the failure message shows the current first line, or "<empty>".
        ASSERT_TRUE(waitUntil([&] { return !listLines().empty() && listLines()[0] == expectedList0; }))
            << (listLines().empty() ? std::string("<empty>") : narrow(listLines()[0]));
    }

    // appData is declared before shell so the private folder exists before the program starts.
    // Members are destroyed in reverse order, so the process ends before the folder is removed.
    PrivateAppData appData;
    ShellProcess shell;
    HWND main = nullptr;
    HWND settings = nullptr;
};

// A fresh window shows no entries, a TCP form with 1 copy and port 9100, and a disabled main
// window.
TEST_F(SettingsWindowTest, OpensEmptyOnANewEntryAndDisablesTheMainWindow)
{
    EXPECT_TRUE(listLines().empty());
    EXPECT_EQ(text(kName), L"");
    EXPECT_EQ(text(kCopies), L"1");
    EXPECT_EQ(text(kPort), L"9100");
    EXPECT_EQ(SendMessageW(control(kConnection), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(text(kDestinationLabel), L"Printer IP address / host:");
    EXPECT_FALSE(IsWindowEnabled(main));
    RECT outer{};
    GetWindowRect(settings, &outer);
    // GetWindowRect measures the outer frame, borders and caption included, not the client area.
    EXPECT_EQ(outer.right - outer.left, 680);
    EXPECT_EQ(outer.bottom - outer.top, 690);

    // Closing the window has to enable the main window again; both happen after the posted click,
    // hence the polling.
    click(settings, kClose);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(settings); }));
    EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(main) != FALSE; }));
}

// Each faulty form is refused with its own warning, focus moves to the field at fault, and nothing
// reaches the list or the file.
TEST_F(SettingsWindowTest, SaveRefusesAFaultyFormAndFocusesTheField)
{
    struct Case {
        const char* name;
        std::wstring printerName, key, copies, destination, port;
        int connection;
        std::wstring warning;
        int focus;
    };
    // Names and destinations of only spaces count as empty. The limits are checked on both sides:
    // 513 characters for the name, 0 and 100 for copies, 0 and 65536 for the port.
    const Case cases[] = {
        {"empty name", L"", L"a|P1", L"1", L"127.0.0.1", L"9100", 0, L"Enter a name for this printer.", kName},
        {"name of spaces", L"   ", L"a|P1", L"1", L"127.0.0.1", L"9100", 0, L"Enter a name for this printer.", kName},
        {"name too long", std::wstring(513, L'n'), L"a|P1", L"1", L"127.0.0.1", L"9100", 0,
         L"Printer name is too long (maximum 512 characters).", kName},
        {"key without an id", L"Front", L"abc|", L"1", L"127.0.0.1", L"9100", 0,
         L"Enter a Print API key with a non-empty printer ID in its second pipe-delimited field.", kKey},
        {"key without a pipe", L"Front", L"abc", L"1", L"127.0.0.1", L"9100", 0,
         L"Enter a Print API key with a non-empty printer ID in its second pipe-delimited field.", kKey},
        {"empty destination", L"Front", L"a|P1", L"1", L"  ", L"9100", 0, L"Enter a valid printer destination.",
         kDestination},
        {"copies 0", L"Front", L"a|P1", L"0", L"127.0.0.1", L"9100", 0, L"Number of copies must be between 1 and 99.",
         kCopies},
        {"copies 100", L"Front", L"a|P1", L"100", L"127.0.0.1", L"9100", 0,
         L"Number of copies must be between 1 and 99.", kCopies},
        {"port 0", L"Front", L"a|P1", L"1", L"127.0.0.1", L"0", 0, L"Printer port must be between 1 and 65535.", kPort},
        {"port 65536", L"Front", L"a|P1", L"1", L"127.0.0.1", L"65536", 0,
         L"Printer port must be between 1 and 65535.", kPort},
        {"host with a space", L"Front", L"a|P1", L"1", L"printer one", L"9100", 0,
         L"Invalid printer mapping: enter a valid TCP printer host and port.", kDestination},
        {"host with a slash", L"Front", L"a|P1", L"1", L"host/path", L"9100", 0,
         L"Invalid printer mapping: enter a valid TCP printer host and port.", kDestination},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The form is filled again for each case; since nothing was ever saved, every case edits a
        // new entry.
        fill(c.printerName, c.key, c.copies, c.destination, c.port, c.connection);
        click(settings, kSave);
        expectBox(c.warning);
        // Focus is read from the program's GUI thread, because the test process has no focus of
        // its own in that window.
        EXPECT_TRUE(waitUntil([&] { return shell.focusedControl(settings) == control(c.focus); }));
        EXPECT_TRUE(listLines().empty());
    }
    // None of the refused saves may have written the settings file.
    EXPECT_TRUE(savedPrinters().empty());
}

// Covers saving with trimming, the duplicate-id refusal, a shared printer, switching entries, a
// new entry and an edit in place.
TEST_F(SettingsWindowTest, SavesEditsRefusesADuplicateIdAndHandsOverToTheService)
{
    // Spaces around the name and the copies are trimmed: "  Front  " is saved as "Front" and " 7 "
    // as 7.
    fill(L"  Front  ", L"key|P1|x", L" 7 ", L"127.0.0.1", L"9100");
    save(L"Front  \u2014  TCP / 127.0.0.1:9100");
    std::vector<SavedPrinter> saved = savedPrinters();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, u"Front");
    EXPECT_EQ(saved[0].copies, 7);
    // After saving, the new entry is the selected line.
    EXPECT_EQ(SendMessageW(control(kList), LB_GETCURSEL, 0, 0), 0);
    // The hand-over configured the printer: the main window's API line says so.
    EXPECT_TRUE(waitUntil([&] { return windowText(GetDlgItem(main, kStatusApi)) == L"API: Not connected"; }));

    // A second entry with the same id adds nothing.
    click(settings, kNew);
    // New empties the form and puts the focus on the name field.
    ASSERT_TRUE(waitUntil([&] { return text(kName).empty() && shell.focusedControl(settings) == control(kName); }));
    fill(L"Back", L"other|P1", L"1", L"127.0.0.2", L"9100");
    click(settings, kSave);
    // The new entry counts as printer 2 and reuses P1 from the first entry's key, so the save is
    // refused as a whole.
    expectBox(L"Cannot save printer settings: Printer 2 uses a printer ID that is already mapped. Each printer ID may "
              L"only be configured once.");
    // Read once right after the box closes, because the refusal has already happened by then.
    EXPECT_EQ(listLines().size(), 1u);
    EXPECT_EQ(savedPrinters().size(), 1u);

    // A shared printer: port 0 whatever the port field holds; selected again, it shows 9100.
    fill(L"Kitchen", L"k|P2", L"2", L"\\\\server\\Kitchen Printer", L"1234", 1);
    ASSERT_TRUE(waitUntil([&] { return text(kDestinationLabel) == L"Windows shared printer name:"; }));
    EXPECT_FALSE(IsWindowVisible(control(kPort)));
    EXPECT_FALSE(IsWindowVisible(control(kPortLabel)));
    click(settings, kSave);
    // The shared printer is appended as the second line.
    ASSERT_TRUE(waitUntil([&] { return listLines().size() == 2; }));
    EXPECT_EQ(listLines()[1], L"Kitchen  \u2014  Windows share / \\\\server\\Kitchen Printer");
    saved = savedPrinters();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].port, 0u);
    EXPECT_EQ(saved[1].transport, PrinterTransport::Shared);

    // Switching entries has to switch the labels and the port field's visibility with them.
    selectLine(0);
    ASSERT_TRUE(waitUntil([&] { return text(kName) == L"Front"; }));
    EXPECT_EQ(text(kDestinationLabel), L"Printer IP address / host:");
    EXPECT_TRUE(IsWindowVisible(control(kPort)));
    selectLine(1);
    ASSERT_TRUE(waitUntil([&] { return text(kName) == L"Kitchen"; }));
    // A new entry starts on TCP, labels and port field included.
    click(settings, kNew);
    ASSERT_TRUE(waitUntil([&] { return text(kName).empty(); }));
    EXPECT_EQ(SendMessageW(control(kConnection), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(text(kDestinationLabel), L"Printer IP address / host:");
    EXPECT_TRUE(IsWindowVisible(control(kPort)));
    EXPECT_EQ(text(kPort), L"9100");
    EXPECT_EQ(SendMessageW(control(kList), LB_GETCURSEL, 0, 0), LB_ERR);
    // A share saved with port 0 shows 9100 in the port field when loaded again.
    selectLine(1);
    ASSERT_TRUE(waitUntil([&] { return text(kName) == L"Kitchen"; }));
    EXPECT_EQ(text(kPort), L"9100");
    EXPECT_EQ(text(kCopies), L"2");

    // Editing the selected entry replaces it in place.
    typeText(control(kName), L"Kitchen 2");
    click(settings, kSave);
    ASSERT_TRUE(waitUntil([&] { return listLines().size() == 2 && listLines()[1].rfind(L"Kitchen 2  ", 0) == 0; }));
    EXPECT_EQ(savedPrinters()[1].name, u"Kitchen 2");
}

// Remove with nothing selected warns; No keeps the entry in the list and the file, and Yes removes
// it from both.
TEST_F(SettingsWindowTest, RemovingAsksFirstAndNoKeepsEverything)
{
    fill(L"Front", L"key|P1", L"1", L"127.0.0.1", L"9100");
    save(L"Front  \u2014  TCP / 127.0.0.1:9100");

    // Clears the selection without a notification, so the form still shows Front while no line is
    // selected.
    SendMessageW(control(kList), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    click(settings, kRemove);
    expectBox(L"Select a printer to remove.");

    selectLine(0);
    ASSERT_TRUE(waitUntil([&] { return text(kName) == L"Front"; }));
    click(settings, kRemove);
    // Answering No must leave both the list and the saved file unchanged.
    expectBox(L"Remove \"Front\"?", IDNO);
    EXPECT_EQ(listLines().size(), 1u);
    EXPECT_EQ(savedPrinters().size(), 1u);

    // The entry is still selected after No, so Remove asks again.
    click(settings, kRemove);
    expectBox(L"Remove \"Front\"?", IDYES);
    ASSERT_TRUE(waitUntil([&] { return listLines().empty(); }));
    EXPECT_TRUE(savedPrinters().empty());
    // Removing the last entry leaves an empty form.
    EXPECT_EQ(text(kName), L"");
    // The hand-over removed the printer from the service.
    EXPECT_TRUE(waitUntil([&] { return windowText(GetDlgItem(main, kStatusApi)) == L"API: Not configured"; }));
}

// An invalid destination or port is refused before any sending starts, and the focus moves to the
// field at fault.
TEST_F(SettingsWindowTest, TestPrintChecksTheDestinationFirst)
{
    struct Case {
        const char* name;
        int connection;
        std::wstring destination, port;
        std::wstring warning;
        int focus;
    };
    // Hosts with a space or a slash are refused, and so are a port of 0, a share name of 1025
    // characters and a share name containing a tab.
    const Case cases[] = {
        {"empty destination", 0, L" ", L"9100", L"Enter the printer destination before sending a test print.",
         kDestination},
        {"host with a port", 0, L"host name", L"9100",
         L"Enter a valid printer IP address or host name (without a port or path).", kDestination},
        {"host with a path", 0, L"host/x", L"9100",
         L"Enter a valid printer IP address or host name (without a port or path).", kDestination},
        {"port 0", 0, L"127.0.0.1", L"0", L"Printer port must be between 1 and 65535.", kPort},
        {"shared name too long", 1, std::wstring(1025, L'p'), L"9100",
         L"Enter a valid installed printer name or Windows share path.", kDestination},
        {"shared name with a control character", 1, L"a\tb", L"9100",
         L"Enter a valid installed printer name or Windows share path.", kDestination},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The connection is set for each case, so TCP and share cases can follow each other in any
        // order.
        selectConnection(c.connection);
        typeText(control(kDestination), c.destination);
        typeText(control(kPort), c.port);
        click(settings, kTest);
        expectBox(c.warning);
        EXPECT_TRUE(waitUntil([&] { return shell.focusedControl(settings) == control(c.focus); }));
        // The button label still reading "Send Test Print" shows no send was started.
        EXPECT_EQ(text(kTest), L"Send Test Print");
    }
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

// The receipt reaches a printer on loopback; while it is under way the window cannot close
// and a second click starts nothing.
TEST_F(SettingsWindowTest, TestPrintReachesThePrinterAndHoldsTheWindowMeanwhile)
{
    // Receives on loopback the bytes the program sends and holds the connection open until
    // release().
    LoopbackPrinter printer;
    selectConnection(0);
    typeText(control(kDestination), L"127.0.0.1");
    // Points the test print at the port the loopback printer actually listens on.
    typeText(control(kPort), std::to_wstring(printer.port()));
    click(settings, kTest);

    std::string bytes;
    ASSERT_TRUE(printer.waitForEndOfReceipt(bytes));
    // The program must send exactly the test receipt, byte for byte.
    EXPECT_EQ(bytes, std::string(kTestReceipt));
    // The sender waits for the printer to close its side: still busy.
    EXPECT_EQ(text(kTest), L"Sending...");
    // Close is disabled while sending.
    EXPECT_FALSE(IsWindowEnabled(control(kClose)));
    DWORD_PTR result = 0;
    // Sent with a timeout, so a hung window fails the test instead of blocking it. The window must
    // still exist afterwards.
    SendMessageTimeoutW(settings, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    EXPECT_TRUE(IsWindow(settings));
    // A second Send Test Print and a Close during the send must start nothing and close nothing.
    click(settings, kTest);
    click(settings, kClose);
    SendMessageTimeoutW(settings, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);  // both clicks handled
    EXPECT_TRUE(IsWindow(settings));
    // No box may appear from the second click while the first send is still running.
    EXPECT_FALSE(shell.anyMessageBox());

    // Letting the printer close its side ends the send, and only then does the success box appear.
    printer.release();
    expectBox(L"The ASCII test receipt was sent to the printer.");
    EXPECT_EQ(text(kTest), L"Send Test Print");
    EXPECT_TRUE(IsWindowEnabled(control(kClose)));
    // The test print used the form's values but saved no entry.
    EXPECT_TRUE(savedPrinters().empty());  // a test print saves nothing
}

// Each failure shows a fixed beginning and end with the system's own error text between them.
TEST_F(SettingsWindowTest, TestPrintFailuresNameTheirCause)
{
    struct Case {
        const char* name;
        int connection;
        std::wstring destination;
        std::wstring port;
        std::wstring prefix;
        std::wstring suffix;
    };
    // A listener that never answers, so the TCP send runs into its deadline.
    SilentListener silent;
    ASSERT_TRUE(silent.silent());
    // The first two cases expect the Winsock code in the suffix; the share case expects no suffix
    // at all.
    const Case cases[] = {
        {"a printer that never answers within the deadline", 0, L"127.0.0.1", std::to_wstring(silent.port()),
         L"TCP test print failed: ", L" (Winsock 10060). Check the printer host, port, and network connection."},
        {"refused TCP port", 0, L"127.0.0.1", std::to_wstring(LoopbackPrinter::refusedPort()),
         L"TCP test print failed: ", L" (Winsock 10061). Check the printer host, port, and network connection."},
        {"unknown Windows printer", 1, L"No Such Kestrova Printer",
         L"9100", L"Could not open Windows printer \"No Such Kestrova Printer\": ", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectConnection(c.connection);
        typeText(control(kDestination), c.destination);
        typeText(control(kPort), c.port);
        click(settings, kTest);
        MessageBoxSeen box = shell.waitForMessageBox(L"Printer Settings");
        ASSERT_NE(box.window, nullptr);
        // rfind with position 0 checks that the text starts with the prefix.
        EXPECT_EQ(box.text.rfind(c.prefix, 0), 0u) << narrow(box.text);
        // The text must be longer than prefix plus suffix, so some system text lies between them.
        EXPECT_GT(box.text.size(), c.prefix.size() + c.suffix.size()) << "the system's text is missing";
        // std::min keeps substr from starting past the end when the text is shorter than the
        // suffix. An empty suffix compares "" with "".
        EXPECT_EQ(box.text.substr(box.text.size() - std::min(box.text.size(), c.suffix.size())), c.suffix);
        answer(box, IDOK);
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(box.window); }));
        // After a failure the button label and Close come back, just as after a success.
        EXPECT_EQ(text(kTest), L"Send Test Print");
        EXPECT_TRUE(IsWindowEnabled(control(kClose)));
    }
}

}  // namespace
}  // namespace kestrova::test
