// The web view host inside a running kestrova.exe, with the stand-in WebView2 loader beside a
// copy of the program: creation and its retries, the navigation watchdog, "Reload", the
// browser's place in the window, the sign-in script and messages, and the release at exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host_session.h"
#include "platform/wide_text_win32.h"
#include "webview/saved_sign_in.h"
#include "webview/sign_in_script.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;
using standin::Command;

// Child control ids in the main window, which the tests click or look up with GetDlgItem.
constexpr int kMinimize = 1001, kReload = 1002, kExit = 1003;
// The loader's only export; each call to it counts as one creation attempt.
constexpr char kEntry[] = "CreateCoreWebView2EnvironmentWithOptions";

// The handler's result, as the stand-in answers it.
HRESULT completed(LRESULT answer) { return static_cast<HRESULT>(static_cast<std::uint32_t>(answer)); }

// Formats the handle the way the loader's hex() does, as two zero-padded 32-bit halves, so the
// recorded parent can be compared as text, e.g. 0x1234 gives "0x0000000000001234".
std::string hexWindow(HWND window)
{
    char buffer[32];
    const auto value = reinterpret_cast<std::uintptr_t>(window);
    wsprintfA(buffer, "0x%08lX%08lX", static_cast<unsigned long>(static_cast<std::uint64_t>(value) >> 32),
              static_cast<unsigned long>(value));
    return buffer;
}

// Checks that hold for every session, once it is over.
void expectCleanRecord(const HostSession& session)
{
    // A session must end with no unimplemented slot called, no document-created script registered,
    // and every handed-over handler passing the QueryInterface checks.
    for (const StandInCall& call : session.calls()) {
        EXPECT_NE(call.name, "unexpected") << call.detail;
        EXPECT_NE(call.name, "AddScriptToExecuteOnDocumentCreated") << call.detail;
        if (call.name == "handler-query") {
            EXPECT_NE(call.detail.find(" ok"), std::string::npos) << call.detail;
        }
    }
}

// The program starts without a loader and must find it by looking again, then create, size and
// navigate the browser in one chain.
TEST(WebViewHostTest, ALoaderCopiedInLaterShowsThePageWithoutARestart)
{
    HostSession session(HostSession::Loader::Missing);
    ASSERT_TRUE(session.start());
    // The window and its strip are there; the area below stays empty while nothing loads.
    EXPECT_NE(GetDlgItem(session.window(), kReload), nullptr);
    // Nothing is recorded because the loader was never loaded; the log file may not exist yet.
    EXPECT_TRUE(session.calls().empty());

    ASSERT_TRUE(session.placeLoader());
    // Allows 10 s for the host to look for the loader again.
    ASSERT_TRUE(session.waitForCalls(kEntry, 1, 10s)) << "the loader was not looked for again";
    EXPECT_TRUE(session.process().running());
    const StandInCall entry = session.calls(kEntry).front();
    // The host passes no browser folder, a WebView2 folder inside its data directory, and no
    // options.
    const std::string dataFolder = narrowToUtf8(session.appData().dataDirectory()) + "\\WebView2";
    EXPECT_EQ(entry.detail, "browser=<null> data=" + dataFolder + " options=null");

    // Completing the environment makes the host request the controller inside the same message, so
    // that call is already recorded when send returns.
    EXPECT_EQ(session.send(Command::CompleteEnvironment, L"0"), S_OK);
    ASSERT_EQ(session.calls("CreateCoreWebView2Controller").size(), 1u);
    EXPECT_EQ(session.calls("CreateCoreWebView2Controller").front().detail, "parent=" + hexWindow(session.window()));
    // Completing the controller makes the host set bounds, register both handlers and navigate
    // before send returns.
    EXPECT_EQ(session.send(Command::CompleteController, L"0"), S_OK);

    ASSERT_EQ(session.calls("Navigate").size(), 1u);
    EXPECT_EQ(session.calls("Navigate").front().detail, HostSession::startUrl());
    ASSERT_EQ(session.calls("put_Bounds").size(), 1u);
    EXPECT_EQ(session.calls("put_Bounds").front().detail, session.expectedBounds());
    EXPECT_EQ(session.calls("add_NavigationCompleted").size(), 1u);
    EXPECT_EQ(session.calls("add_WebMessageReceived").size(), 1u);
    // The runtime holds the only references to the two registered handlers.
    EXPECT_EQ(session.send(Command::HeldHandlers), 2);

    // One navigation handler is called, and the successful start page then gets exactly one
    // ExecuteScript.
    EXPECT_EQ(session.navigated(true, HostSession::startUrl()), 1);
    EXPECT_EQ(session.calls("ExecuteScript").size(), 1u);
    expectCleanRecord(session);
}

TEST(WebViewHostTest, AFailedCreationStepIsRetriedAfterThreeSeconds)
{
    struct Case {
        const char* name;
        bool controllerFails;     // else the environment fails
        bool loaderRefusesAgain;  // the next entry call fails at once
    };
    const Case cases[] = {
        {"the environment fails", false, false},
        {"the controller fails", true, false},
        {"the environment fails, then the loader refuses at once", false, true},
    };
    // Each case starts a fresh program with a fresh log.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostSession session(HostSession::Loader::Beside);
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(session.waitForCalls(kEntry, 1));
        // Queued before the failure so that the retry's entry call itself returns E_FAIL at once;
        // the argument is parsed as hexadecimal.
        if (c.loaderRefusesAgain) session.send(Command::FailNextEntryCall, L"80004005");
        if (c.controllerFails) {
            ASSERT_EQ(session.send(Command::CompleteEnvironment, L"0"), S_OK);
            // The handler hands the failure back to the runtime.
            EXPECT_EQ(completed(session.send(Command::CompleteController, L"80070005")), E_ACCESSDENIED);
        } else {
            // The handler's return value travels back through send, so E_FAIL here means the host
            // returned the failure it was given.
            EXPECT_EQ(completed(session.send(Command::CompleteEnvironment, L"80004005")), E_FAIL);
        }
        // Nothing of the failed attempt is left behind.
        EXPECT_EQ(session.send(Command::LiveObjects), 0);
        EXPECT_EQ(session.send(Command::HeldHandlers), 0);
        // The retry delay is measured from the last record written at the failure.
        const std::uint64_t failedAt = session.calls().back().tick;

        ASSERT_TRUE(session.waitForCalls(kEntry, 2, 10s));
        const std::uint64_t second = session.calls(kEntry)[1].tick;
        // The retry must wait about the three seconds in the test's name; the check allows 500 ms
        // less.
        EXPECT_GE(second - failedAt, 2500u);
        if (c.loaderRefusesAgain) {
            // The refused call is retried by the timer that is still running.
            ASSERT_TRUE(session.waitForCalls(kEntry, 3, 10s));
            EXPECT_GE(session.calls(kEntry)[2].tick - second, 2500u);
        }
        // The successful attempt is number 2, or number 3 when the loader refused once in between.
        EXPECT_TRUE(session.createBrowser(c.loaderRefusesAgain ? 3 : 2));
        EXPECT_EQ(session.navigated(true, HostSession::startUrl()), 1);
        expectCleanRecord(session);
    }
}

TEST(WebViewHostTest, StalledAndFailedNavigationsAreReloaded)
{
    HostSession session(HostSession::Loader::Beside);
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.createBrowser());
    // The watchdog is timed from the recorded Navigate.
    const std::uint64_t navigatedAt = session.calls("Navigate").front().tick;

    // No completion within 10 seconds: reloaded.
    ASSERT_TRUE(session.waitForCalls("Reload", 1, 20s));
    // At least 9500 ms after the navigation: the 10-second limit less a margin.
    EXPECT_GE(session.calls("Reload").front().tick - navigatedAt, 9500u);

    // A failed navigation: reloaded after 3 seconds.
    EXPECT_EQ(session.navigated(false, HostSession::startUrl()), 1);
    const std::uint64_t failedAt = session.calls().back().tick;
    ASSERT_TRUE(session.waitForCalls("Reload", 2, 10s));
    const std::uint64_t reloadedAt = session.calls("Reload")[1].tick;
    EXPECT_GE(reloadedAt - failedAt, 2500u);
    EXPECT_LT(reloadedAt - failedAt, 9500u) << "the failure must shorten the watchdog to 3 seconds";
    // A failed navigation must not run the sign-in script.
    EXPECT_TRUE(session.calls("ExecuteScript").empty());

    // A successful one stops the watchdog.
    EXPECT_EQ(session.navigated(true, HostSession::startUrl()), 1);
    // No third Reload within 3.5 s, longer than the 3-second retry, so a timer still running would
    // have shown.
    EXPECT_FALSE(session.waitForCalls("Reload", 3, 3500ms));
    expectCleanRecord(session);
}

TEST(WebViewHostTest, ReloadReloadsAndABrowserWhoseProcessEndedIsCreatedAgain)
{
    HostSession session(HostSession::Loader::Beside);
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.createBrowser());
    EXPECT_EQ(session.navigated(true, HostSession::startUrl()), 1);

    // On a live browser, Reload only reloads; the controller is not closed.
    click(session.window(), kReload);
    ASSERT_TRUE(session.waitForCalls("Reload", 1));
    EXPECT_TRUE(session.calls("Close").empty());

    // The browser process ends: the next Reload is refused, and the host lets the dead
    // browser go and makes a new one.
    EXPECT_EQ(session.send(Command::CrashBrowser), 0);
    click(session.window(), kReload);
    ASSERT_TRUE(session.waitForCalls("Close", 1));
    // The host's releases may come after the Close, so the object count is polled until it reaches
    // zero.
    EXPECT_TRUE(waitUntil([&] { return session.send(Command::LiveObjects) == 0; }));
    EXPECT_EQ(session.send(Command::HeldHandlers), 0);
    // The replacement is creation attempt 2, and it must navigate again.
    ASSERT_TRUE(session.createBrowser(2));
    EXPECT_EQ(session.navigated(true, HostSession::startUrl()), 1);
    // One script for each successful start page, one in each browser.
    EXPECT_EQ(session.calls("ExecuteScript").size(), 2u);
    expectCleanRecord(session);
}

TEST(WebViewHostTest, TheBrowserFillsTheWindowBelowTheStrip)
{
    HostSession session(HostSession::Loader::Beside);
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.createBrowser());
    ASSERT_EQ(session.calls("put_Bounds").size(), 1u);
    EXPECT_EQ(session.calls("put_Bounds").back().detail, session.expectedBounds());

    // Changes only the outer size to 1000 by 700; a new put_Bounds must then match the new client
    // area.
    SetWindowPos(session.window(), nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(waitUntil([&] {
        RECT outer{};
        GetWindowRect(session.window(), &outer);
        return outer.right - outer.left == 1000 && outer.bottom - outer.top == 700;
    }));
    // Polled until the latest recorded bounds equal the current client area below the strip.
    EXPECT_TRUE(waitUntil([&] { return session.calls("put_Bounds").back().detail == session.expectedBounds(); }))
        << session.calls("put_Bounds").back().detail << " / " << session.expectedBounds();

    // Minimised, the browser gets an empty rectangle, never an inverted one.
    click(session.window(), kMinimize);
    EXPECT_TRUE(waitUntil([&] { return IsIconic(session.window()) != FALSE; }));
    // A minimised window must give an empty rectangle at the fixed top: bottom equals 68 and right
    // equals left.
    EXPECT_TRUE(waitUntil([&] {
        int left = 0, top = 0, right = 0, bottom = 0;
        const std::string last = session.calls("put_Bounds").back().detail;
        return std::sscanf(last.c_str(), "%d %d %d %d", &left, &top, &right, &bottom) == 4 && top == 68 &&
               bottom == 68 && right == left;
    })) << session.calls("put_Bounds").back().detail;
    // Checks every bounds ever sent, not only the last, so no call had bottom above top or right
    // left of left.
    for (const StandInCall& call : session.calls("put_Bounds")) {
        int left = 0, top = 0, right = 0, bottom = 0;
        ASSERT_EQ(std::sscanf(call.detail.c_str(), "%d %d %d %d", &left, &top, &right, &bottom), 4);
        EXPECT_EQ(top, 68) << call.detail;
        EXPECT_GE(bottom, top) << call.detail;
        EXPECT_GE(right, left) << call.detail;
    }
    expectCleanRecord(session);
}

// The saved sign-in as the tests write and read it (this process shares the data directory).
void saveSignIn(const std::u16string& username, const std::u16string& password)
{
    // Sets the values in this test process and writes them to the credentials file that the
    // program shares.
    savedUsername() = username;
    savedPassword() = password;
    ASSERT_TRUE(SaveSignIn());
}

std::string readCredentialsFile()
{
    std::string bytes;
    // A missing file is reported as the text "<missing>", so that the before and after states
    // still compare as text.
    FILE* file = std::fopen(credentialsFilePath().c_str(), "rb");
    if (file == nullptr) return "<missing>";
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, read);
    std::fclose(file);
    return bytes;
}

std::string expectedScript(const std::u16string& username, const std::u16string& password)
{
    std::string guarded;
    // Builds the script the host should run: the sign-in script inside the admin-origin check,
    // prefixed the way the loader records an ExecuteScript without a completion handler.
    EXPECT_TRUE(restrictScriptToOrigin(HostSession::adminOrigin(), buildSignInScript(username, password), guarded));
    return "handler=null " + guarded;
}

TEST(WebViewHostTest, TheSignInScriptRunsOnlyInAdminDocumentsWithTheSavedSignIn)
{
    HostSession session(HostSession::Loader::Beside);
    // Written before the program starts, so the program finds the values in the shared data
    // directory.
    saveSignIn(u"Zo\u00eb \u00dcnal", u"pa|ss w\u00f6rd");
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.createBrowser());

    const std::string admin = HostSession::adminOrigin();
    struct Case {
        const char* name;
        bool success;
        std::string address;
        bool scriptRuns;
    };
    // Only successful navigations to the exact admin origin (same scheme, host and port) run the
    // script; the last case checks that a refusal does not stick.
    const Case cases[] = {
        {"the start page", true, HostSession::startUrl(), true},
        {"another admin page", true, admin + "/orders/42?x=1", true},
        {"a site a link led to", true, "https://evil.test/login", false},
        {"a look-alike host", true, "https://localhost.evil.test/admin/", false},
        {"the admin host over plain http", true, "http" + admin.substr(5) + "/", false},
        {"a failed admin navigation", false, HostSession::startUrl(), false},
        {"back to the admin web application", true, admin + "/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = session.calls("ExecuteScript").size();
        EXPECT_EQ(session.navigated(c.success, c.address), 1);
        const auto scripts = session.calls("ExecuteScript");
        // Exactly one new ExecuteScript when the script should run, and none otherwise.
        ASSERT_EQ(scripts.size(), before + (c.scriptRuns ? 1u : 0u));
        if (c.scriptRuns) {
            EXPECT_EQ(scripts.back().detail, expectedScript(u"Zo\u00eb \u00dcnal", u"pa|ss w\u00f6rd"));
            // UTF-8 inside Base64, as the page decodes it.
            EXPECT_NE(scripts.back().detail.find("dec('Wm/DqyDDnG5hbA==')"), std::string::npos);
            EXPECT_NE(scripts.back().detail.find("dec('cGF8c3Mgd8O2cmQ=')"), std::string::npos);
            // rfind at position 0 checks a prefix: the origin guard must come first in the script.
            EXPECT_EQ(scripts.back().detail.rfind("handler=null if(location.origin==='" + admin + "')", 0), 0u);
        }
    }
    expectCleanRecord(session);
}

TEST(WebViewHostTest, OnlyTheAdminDocumentSetsTheSavedSignIn)
{
    HostSession session(HostSession::Loader::Beside);
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.createBrowser());
    const std::string admin = HostSession::adminOrigin();
    // The top-level document is made the admin login page before the saving message arrives.
    ASSERT_EQ(session.navigated(true, admin + "/login"), 1);

    // Non-ASCII text and '|' inside the password survive: '|' is searched in the Base64 form.
    const std::wstring typed = L"Wm/DqyDDnG5hbA==|cGF8c3Mgd8O2cmQ=";
    // The source and text travel as "<source>\n<message>"; the answer 1 means one handler received
    // it.
    EXPECT_EQ(session.send(Command::DeliverStringMessage, widenUtf8(admin + "/login") + L"\n" + typed), 1);
    // The file as saved from this message is the reference that every later case must leave
    // unchanged.
    const std::string saved = readCredentialsFile();
    // Reads the values written by the program back into this process.
    LoadSavedSignIn();
    EXPECT_EQ(savedUsername(), u"Zo\u00eb \u00dcnal");
    EXPECT_EQ(savedPassword(), u"pa|ss w\u00f6rd");

    const std::wstring other = L"TWFsbG9yeQ==|c3RvbGVufHB3";  // "Mallory", "stolen|pw"
    struct Case {
        const char* name;
        std::string document;  // the browser's top-level document
        std::string source;    // the message's sender
        bool isString;
        std::wstring message;
    };
    // Each case would save other values, and none may be accepted: wrong top document, wrong
    // sender, a non-string message or a missing separator.
    const Case cases[] = {
        {"another origin", admin + "/", "https://evil.test/", true, other},
        {"a look-alike host", admin + "/", "https://localhost.evil.test/", true, other},
        {"another port of the admin host", admin + "/", "https://localhost:1/", true, other},
        {"a frame of another site inside the admin page", admin + "/", "https://ads.example.net/frame.html", true,
         other},
        {"the admin origin framed by another site", "https://evil.test/", admin + "/embed", true, other},
        {"a page of another site after a link", "https://evil.test/", "https://evil.test/", true, other},
        {"a message that is not a string", admin + "/", admin + "/", false, L"{\"u\":\"TWFsbG9yeQ==\"}"},
        {"no separator", admin + "/", admin + "/", true, L"TWFsbG9yeQ=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful navigation sets the top-level document before the message is delivered.
        ASSERT_EQ(session.navigated(true, c.document), 1);
        const Command command = c.isString ? Command::DeliverStringMessage : Command::DeliverJsonMessage;
        EXPECT_EQ(session.send(command, widenUtf8(c.source) + L"\n" + c.message), 1);
        // Byte for byte: every save makes a new protected blob, even of the same values.
        EXPECT_TRUE(readCredentialsFile() == saved) << "credentials.dat was written";
    }
    // Nor did the values in memory change: the next admin page is filled with the saved ones.
    ASSERT_EQ(session.navigated(true, admin + "/login"), 1);
    // The latest script must still carry the values saved from the admin page.
    EXPECT_EQ(session.calls("ExecuteScript").back().detail,
              expectedScript(u"Zo\u00eb \u00dcnal", u"pa|ss w\u00f6rd"));
    expectCleanRecord(session);
}

TEST(WebViewHostTest, ExitReleasesTheBrowserThenItsControllerAndReturnsEveryReference)
{
    HostSession session(HostSession::Loader::Beside);
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.createBrowser());
    ASSERT_EQ(session.navigated(true, HostSession::startUrl()), 1);
    const std::size_t before = session.calls().size();

    click(session.window(), kExit);
    // Exit asks for a code in a prompt window before the program ends.
    HWND prompt = session.process().waitForWindow(L"KestrovaCodePrompt", L"Exit Kestrova");
    ASSERT_NE(prompt, nullptr);
    // Types the code into the prompt's control with id 1, then confirms.
    typeText(GetDlgItem(prompt, 1), L"6294");
    click(prompt, IDOK);
    // The program must exit with code 0; the loader records its final counts as the module
    // detaches.
    ASSERT_EQ(session.process().waitForExit(), 0);

    const auto calls = session.calls();
    std::vector<std::string> releases;
    // Only release-related records after the navigation are compared, in their recorded order.
    for (std::size_t i = before; i < calls.size(); ++i) {
        if (calls[i].name == "Release" || calls[i].name == "destroy" || calls[i].name == "handler-released" ||
            calls[i].name == "Close") {
            releases.push_back(calls[i].name + " " + calls[i].detail);
        }
    }
    // The browser first (the controller still holds it), then the controller, which takes
    // the browser and its registered handlers with it; the controller is not closed.
    const std::vector<std::string> expected = {
        "Release webview 1",
        "Release controller 0",
        "destroy controller",
        "destroy webview",
        "handler-released NavigationCompleted 0",
        "handler-released WebMessageReceived 0",
        "destroy environment",
    };
    EXPECT_EQ(releases, expected);
    ASSERT_FALSE(calls.empty());
    // The exit record is written at DLL_PROCESS_DETACH, so it comes last and must show no live
    // objects and no held handlers.
    EXPECT_EQ(calls.back().name, "exit");
    EXPECT_EQ(calls.back().detail, "live=0 handlers=0");
    expectCleanRecord(session);
}

}  // namespace
}  // namespace kestrova::test
