// The saved sign-in without a browser: the file, the message decoding, the text and Base64
// conversions, and the script's assembly. Each test runs with its own HOME, so the data
// directory and the protection key are throwaway.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data_home.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/protected_storage.h"
#include "test_ca.h"
#include "webview/saved_sign_in.h"
#include "webview/sign_in_message.h"
#include "webview/sign_in_script.h"
#include "webview/sign_in_text.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so a
// missing file and an empty one read alike.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates any missing parent directories first, so a test can place a file before the data
// directory exists, and truncates so an existing file is replaced whole.
void writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Wraps plain bytes with the same protection call the saved sign-in uses, so tests can hand-build
// contents that the loader unprotects; on failure the error code is reported and the test goes on
// with whatever the blob holds.
std::string protect(const std::string& plain)
{
    std::string blob;
    int error = 0;
    EXPECT_TRUE(protectData(plain, u"Kestrova Desktop", blob, error)) << error;
    return blob;
}

// Gives each test a fresh temporary HOME and clears the process-wide saved values, key file and
// write hook, which would otherwise carry over from one test to the next.
class SignInFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = test::makeTemporaryDirectory("kestrova-signin-");
        setenv("HOME", home.c_str(), 1);
        // With the XDG variables gone, the data directory falls back to HOME/.local/share, which
        // the assertion below pins down.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        // Windows takes Local AppData from the shell, not from HOME; point it the same way.
        if (KESTROVA_EDITION_WINDOWS) test::useDataHome(home + "/.local/share");
        setProtectionKeyFile({});
        setAtomicWriteFaultHook({});
        // The saved values are shared state in memory, not part of the fixture, so they are
        // emptied by hand.
        savedUsername().clear();
        savedPassword().clear();
        path = credentialsFilePath();
        // A failed ASSERT here stops SetUp, and the test body does not run against a wrong path.
        ASSERT_EQ(path, joinPath(joinPath(home + "/.local/share", "KestrovaDesktopNative"), "credentials.dat"));
    }

    // Undoes the hook and key file before deleting the directory, so the next test starts with
    // default protection and writes.
    void TearDown() override
    {
        setAtomicWriteFaultHook({});
        setProtectionKeyFile({});
        test::resetDataHome();
        test::removeDirectoryTree(home);
    }

    // The file's plain content, read back through the protection layer.
    std::string plainContent()
    {
        std::string plain;
        int error = 0;
        EXPECT_TRUE(unprotectData(readFile(path), plain, error)) << error;
        return plain;
    }

    std::string home;
    std::string path;
};

// Checks the on-disk layout: a 4-byte little-endian byte count of the UTF-8 user name, then the
// name, then the password to the end, with no separator.
TEST_F(SignInFileTest, SavedSignInHasTheDocumentedLayoutAndLoadsBackUnchanged)
{
    // Non-ASCII in both values, characters outside the BMP, and the message separator.
    const std::u16string user = u"J\u00fcrgen \u00d8deg\u00e5rd \u6f22\u5b57";
    const std::u16string pass = u"p|\u00e4 ss\U0001F600|";
    savedUsername() = user;
    savedPassword() = pass;
    ASSERT_TRUE(SaveSignIn());

    // The literal is split after \x98 because the hex escape would otherwise swallow the following
    // 'd' and 'e'; user8 is 24 bytes, so the length field is 18 00 00 00.
    const std::string user8 = "J\xC3\xBCrgen \xC3\x98" "deg\xC3\xA5rd \xE6\xBC\xA2\xE5\xAD\x97";
    const std::string pass8 = "p|\xC3\xA4 ss\xF0\x9F\x98\x80|";
    std::string expected;
    // Only the low byte of the count is written, which is enough while the name stays under 256
    // bytes.
    expected.push_back(static_cast<char>(user8.size()));
    expected += std::string(3, '\0') + user8 + pass8;
    EXPECT_EQ(plainContent(), expected);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // Stale values make sure the load really overwrote memory instead of leaving the earlier
    // values in place.
    savedUsername() = u"stale";
    savedPassword() = u"stale";
    LoadSavedSignIn();
    EXPECT_EQ(savedUsername(), user);
    EXPECT_EQ(savedPassword(), pass);
}

TEST_F(SignInFileTest, UnreadableFilesLeaveBothValuesEmptyAndTheFileInPlace)
{
    // The explicit size keeps the embedded zero bytes, and the split stops the escape from
    // absorbing "abc"; the field claims 16 bytes where only 3 follow.
    std::string longLength("\x10\x00\x00\x00" "abc", 7);
    struct Case {
        const char* name;
        bool present;
        std::string bytes;  // raw file bytes
    } cases[] = {
        {"missing", false, {}},
        {"empty", true, {}},
        {"not a protected blob", true, "just some bytes that nobody protected"},
        {"content shorter than the length field", true, protect(std::string("\x01\x00\x00", 3))},
        {"user name length past the end", true, protect(longLength)},
        {"length with the high bit set", true, protect(std::string("\x00\x00\x00\x80" "ab", 6))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so the "missing" case has no file and every case starts alike.
        fs::remove(path);
        if (c.present) writeFile(path, c.bytes);
        savedUsername() = u"previous";
        savedPassword() = u"previous";
        LoadSavedSignIn();
        EXPECT_EQ(savedUsername(), u"");
        EXPECT_EQ(savedPassword(), u"");
        // A file that fails to load is neither deleted nor rewritten.
        EXPECT_EQ(fs::exists(path), c.present);
        if (c.present) {
            EXPECT_EQ(readFile(path), c.bytes);
        }
    }
}

TEST_F(SignInFileTest, AnotherUsersFileIsIgnored)
{
    if (KESTROVA_EDITION_WINDOWS) {
        GTEST_SKIP() << "Windows binds the file to the account the suite runs as; a second account cannot be played";
    }
    savedUsername() = u"alice";
    savedPassword() = u"secret";
    ASSERT_TRUE(SaveSignIn());
    const std::string blob = readFile(path);

    // After the switch, the existing blob was protected under a different key, so loading it must
    // clear both values and leave the file as it was.
    setProtectionKeyFile(home + "/other-user.key");
    LoadSavedSignIn();
    EXPECT_EQ(savedUsername(), u"");
    EXPECT_EQ(savedPassword(), u"");
    EXPECT_EQ(readFile(path), blob);
}

TEST_F(SignInFileTest, EdgeContentsDecodeAsWritten)
{
    struct Case {
        const char* name;
        std::string content;
        std::u16string user;
        std::u16string pass;
    } cases[] = {
        {"zero-length user name and nothing else", std::string(4, '\0'), u"", u""},
        {"user name only", std::string("\x03\x00\x00\x00" "bob", 7), u"bob", u""},
        {"password only", std::string("\x00\x00\x00\x00" "pw", 6), u"", u"pw"},
        // Bytes that are not UTF-8 are replaced, not refused.
        {"malformed UTF-8", std::string("\x02\x00\x00\x00" "\xC3\x28" "\xFF", 7), u"\uFFFD(", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, protect(c.content));
        LoadSavedSignIn();
        EXPECT_EQ(savedUsername(), c.user);
        EXPECT_EQ(savedPassword(), c.pass);
    }
}

TEST_F(SignInFileTest, AFailedSaveKeepsThePreviousFile)
{
    savedUsername() = u"alice";
    savedPassword() = u"first";
    ASSERT_TRUE(SaveSignIn());
    const std::string before = readFile(path);

    // The replacement fails after the temporary file was written: the old file must stay.
    setAtomicWriteFaultHook([](const std::string&) { return false; });
    savedPassword() = u"second";
    EXPECT_FALSE(SaveSignIn());
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // The new value stays in memory for this run.
    EXPECT_EQ(savedPassword(), u"second");

    // With the hook gone, loading brings back "first", which shows the file still holds the
    // earlier blob.
    setAtomicWriteFaultHook({});
    LoadSavedSignIn();
    EXPECT_EQ(savedPassword(), u"first");
}

TEST_F(SignInFileTest, SaveFailsWithoutTouchingAnythingWhenTheDataDirectoryCannotExist)
{
    // A regular file where the data directory should be.
    fs::create_directories(home + "/.local/share");
    // A regular file at the data directory's path makes creating the directory impossible, so the
    // save has to fail before any write.
    writeFile(home + "/.local/share/KestrovaDesktopNative", "occupied");
    savedUsername() = u"alice";
    savedPassword() = u"secret";
    EXPECT_FALSE(SaveSignIn());
    EXPECT_EQ(readFile(home + "/.local/share/KestrovaDesktopNative"), "occupied");
}

// A message is Base64 user name, '|', Base64 password; both values are replaced unless there is no
// separator at all, and the file is written only when both decode to non-empty text.
TEST_F(SignInFileTest, MessagesReplaceTheSignInAndSaveOnlyCompleteOnes)
{
    const std::string alice = Base64Encode("alice");
    const std::string secret = Base64Encode("secret");
    struct Case {
        const char* name;
        std::string message;
        std::u16string user;  // in memory afterwards
        std::u16string pass;
        bool saved;
    } cases[] = {
        {"complete", alice + "|" + secret, u"alice", u"secret", true},
        {"password with the separator", alice + "|" + Base64Encode("a|b|"), u"alice", u"a|b|", true},
        {"non-ASCII", Base64Encode("\xC3\xB8le") + "|" + Base64Encode("\xF0\x9F\x98\x80"), u"\u00f8le",
         u"\U0001F600", true},
        {"no separator changes nothing", alice + secret, u"before", u"before", false},
        {"empty password", alice + "|", u"alice", u"", false},
        {"empty user name", "|" + secret, u"", u"secret", false},
        {"only the separator", "|", u"", u"", false},
        {"user name not Base64", "al!ce|" + secret, u"", u"secret", false},
        {"a second separator spoils the password", alice + "|" + secret + "|" + secret, u"alice", u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so the existence check reflects only this message.
        fs::remove(path);
        savedUsername() = u"before";
        savedPassword() = u"before";
        EXPECT_EQ(receiveSignInMessage(c.message), c.saved);
        EXPECT_EQ(savedUsername(), c.user);
        EXPECT_EQ(savedPassword(), c.pass);
        EXPECT_EQ(fs::exists(path), c.saved);
        if (c.saved) {
            LoadSavedSignIn();
            EXPECT_EQ(savedUsername(), c.user);
            EXPECT_EQ(savedPassword(), c.pass);
        }
    }
}

TEST(SignInText, Base64Conversions)
{
    EXPECT_EQ(Base64Encode(""), "");
    // 0x61 0x62 gives the groups 011000 010110 001000, that is "YWI", with one '=' for the missing
    // byte.
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
    // FF FE 00 gives 111111 111111 111000 000000, which reads "//4A".
    EXPECT_EQ(Base64Encode(std::string("\xFF\xFE\x00", 3)), "//4A");
    EXPECT_EQ(Base64Decode("YWI="), "ab");
    // Invalid input decodes to the empty string, the same result as empty input.
    for (const char* bad : {"", "YW=I", "!!!!"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Base64Decode(bad), "");
    }
}

TEST(SignInScriptText, CarriesTheSignInAsBase64AndIsGuardedByOrigin)
{
    const std::string empty = buildSignInScript(u"", u"");
    EXPECT_NE(empty.find("username:dec(''),password:dec('')"), std::string::npos);

    // The quotes and '|' end up only in Base64, whose alphabet has no quote, so the single-quoted
    // splices cannot end early.
    const std::string filled = buildSignInScript(u"\u00fcser", u"p'w\"|");
    EXPECT_NE(filled.find("username:dec('" + Base64Encode("\xC3\xBCser") + "')"), std::string::npos);
    EXPECT_NE(filled.find("password:dec('" + Base64Encode("p'w\"|") + "')"), std::string::npos);
    // Only the splices differ.
    EXPECT_EQ(filled.size() - empty.size(), Base64Encode("\xC3\xBCser").size() + Base64Encode("p'w\"|").size());

    std::string guarded;
    ASSERT_TRUE(restrictScriptToOrigin("https://[::1]:8443", "f()", guarded));
    EXPECT_EQ(guarded, "if(location.origin==='https://[::1]:8443')f()");
    // Each origin with a quote, space, backslash or line break is refused, as is the empty one,
    // and the output is cleared, not left with the previous guard.
    for (const char* bad : {"", "https://a'b", "https://a b", "https://a\\b", "https://a\nb"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(restrictScriptToOrigin(bad, "f()", guarded));
        EXPECT_EQ(guarded, "");
    }
}

}  // namespace
}  // namespace kestrova
