// The autostart entry and the shell's own directories and text conversions.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "app/qt/autostart.h"
#include "app/qt/shell_globals.h"
#include "shell_test_support.h"

namespace kestrova::test {
namespace {

// An unopenable file reads as an empty array, so a missing file and an empty one compare the same
// in these checks.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the open succeeds and every byte is written; truncation keeps no tail of older,
// longer content.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

TEST(AutostartTest, TheEntryLivesInTheUsersAutostartFolder)
{
    UserDirectories dirs;
    struct Case {
        const char* name;
        std::optional<QString> configHome;
        QString expected;
    };
    // Only an absolute XDG_CONFIG_HOME is used; unset, empty or relative values all fall back to
    // home plus "/.config", so "relative/config" still gives home/.config/autostart.
    const std::vector<Case> cases = {
        {"XDG_CONFIG_HOME set", dirs.configHome(), dirs.configHome() + "/autostart"},
        {"XDG_CONFIG_HOME unset", std::nullopt, dirs.home() + "/.config/autostart"},
        {"XDG_CONFIG_HOME empty", QString(), dirs.home() + "/.config/autostart"},
        {"XDG_CONFIG_HOME relative (invalid)", QString("relative/config"), dirs.home() + "/.config/autostart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional separates an unset variable (nullopt) from one that is set but empty (an
        // empty QString).
        if (c.configHome) {
            dirs.set("XDG_CONFIG_HOME", *c.configHome);
        } else {
            dirs.unset("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(autostartDirectory(), c.expected);
        // The entry path is the directory from the same case plus the fixed file name.
        EXPECT_EQ(autostartEntryPath(), c.expected + "/kestrova.desktop");
    }
}

// Exec holds the path as one quoted argument: inside the quotes '"', '`', '$' and '\' are
// escaped, '%' is doubled, and the string value's own escaping doubles every backslash.
TEST(AutostartTest, TheExecutablePathIsQuoted)
{
    struct Case {
        QString path;
        QString exec;
    };
    // Example: a backslash becomes "\\" when escaped inside the quotes, then doubles again to
    // four; a newline ends up as the two characters backslash and n, and non-ASCII text passes
    // through unchanged.
    const std::vector<Case> cases = {
        {"/opt/kestrova/kestrova", R"("/opt/kestrova/kestrova")"},
        {"/home/anna/My Apps/kestrova", R"("/home/anna/My Apps/kestrova")"},
        {"/opt/a\"b/kestrova", R"("/opt/a\\"b/kestrova")"},
        {"/opt/$HOME/`x`/kestrova", R"("/opt/\\$HOME/\\`x\\`/kestrova")"},
        {"/opt/back\\slash/kestrova", R"("/opt/back\\\\slash/kestrova")"},
        {"/opt/100%/kestrova", R"("/opt/100%%/kestrova")"},
        {"/opt/new\nline/kestrova", R"("/opt/new\nline/kestrova")"},
        {QString::fromUtf8("/opt/caf\xc3\xa9/kestrova"), QString::fromUtf8("\"/opt/caf\xc3\xa9/kestrova\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(quotedExecArgument(c.path), c.exec);
    }
}

// Written on every start: an existing entry with other data is replaced by one for the
// running executable.
TEST(AutostartTest, RegisteringReplacesWhateverEntryIsThere)
{
    UserDirectories dirs;
    ASSERT_TRUE(QDir().mkpath(dirs.configHome() + "/autostart"));
    // The old entry carries a flag and Hidden=true; since neither may survive, the file must be
    // fully rewritten rather than merged.
    ASSERT_TRUE(writeFile(dirs.autostartFile(), "[Desktop Entry]\nExec=/old/place/kestrova --flag\nHidden=true\n"));

    RegisterAutostart();

    const QByteArray entry = readFile(dirs.autostartFile());
    const QString executable = QCoreApplication::applicationFilePath();
    // This ties RegisterAutostart to the same builder; the checks after it pin the content
    // independently of that builder.
    EXPECT_EQ(entry, autostartEntry(executable));
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // This expects the path quoted with no escaping, so it holds only while the test executable's
    // path has none of the escaped characters.
    EXPECT_TRUE(entry.contains("\nExec=\"" + executable.toUtf8() + "\"\n"));
    EXPECT_FALSE(entry.contains("Hidden"));
    EXPECT_FALSE(entry.contains("--flag"));
    // IniFormat reads "Desktop Entry/Name" as the Name key in the [Desktop Entry] group.
    QSettings parsed(dirs.autostartFile(), QSettings::IniFormat);
    EXPECT_EQ(parsed.value("Desktop Entry/Name").toString(), "Kestrova");
}

TEST(AutostartTest, TheFolderIsCreatedWhenMissing)
{
    UserDirectories dirs;
    // None of the folders under this configuration home exist yet.
    dirs.set("XDG_CONFIG_HOME", dirs.root() + "/fresh/config");
    EXPECT_TRUE(writeAutostartEntry("/opt/kestrova/kestrova"));
    EXPECT_TRUE(readFile(dirs.root() + "/fresh/config/autostart/kestrova.desktop").contains("Exec=\"/opt/kestrova/kestrova\"\n"));
}

// A folder that cannot be made (a file is in its way) fails quietly and harms nothing.
TEST(AutostartTest, AFailedWriteIsSilentAndLeavesTheWayUntouched)
{
    UserDirectories dirs;
    // A regular file named autostart blocks the folder from being made.
    ASSERT_TRUE(writeFile(dirs.configHome() + "/autostart", "not a folder"));
    EXPECT_FALSE(writeAutostartEntry("/opt/kestrova/kestrova"));
    // Registration returns nothing, so the only check is that the blocking file keeps its bytes.
    RegisterAutostart();
    EXPECT_EQ(readFile(dirs.configHome() + "/autostart"), "not a folder");
}

TEST(ShellGlobalsTest, DataAndRuntimeDirectories)
{
    UserDirectories dirs;
    const QString data = QString::fromStdU16String(GetDataDirectory());
    EXPECT_EQ(data, dirs.dataDirectory());
    // The data directory is expected to exist after the call, not only to be named.
    EXPECT_TRUE(QFileInfo(data).isDir());  // created on the way
    // A second call on an existing directory returns the same path.
    EXPECT_EQ(QString::fromStdU16String(GetDataDirectory()), data);  // an existing one is fine

    dirs.unset("XDG_DATA_HOME");
    EXPECT_EQ(QString::fromStdU16String(GetDataDirectory()), dirs.home() + "/.local/share/KestrovaDesktopNative");

    // The runtime directory sits beside the executable, whatever the environment holds.
    EXPECT_EQ(QString::fromStdU16String(GetRuntimeDirectory()),
              QCoreApplication::applicationDirPath() + "/print-runtime");
}

// The shell's conversions replace what is invalid instead of failing.
TEST(ShellGlobalsTest, ConversionsAreLenient)
{
    EXPECT_EQ(Utf8ToWide(""), u"");
    EXPECT_EQ(WideToUtf8(u""), "");
    EXPECT_EQ(Utf8ToWide("caf\xc3\xa9 \xf0\x9f\x96\xa8"), u"caf\u00e9 \U0001F5A8");
    EXPECT_EQ(WideToUtf8(u"caf\u00e9 \U0001F5A8"), "caf\xc3\xa9 \xf0\x9f\x96\xa8");
    // The invalid byte 0xFF becomes U+FFFD and its neighbours are kept.
    EXPECT_EQ(Utf8ToWide("a\xff" "b"), u"a\ufffdb");
    EXPECT_EQ(Utf8ToWide("\xc3"), u"\ufffd");  // cut short
    // For a lone surrogate only the kept neighbours and some output between them are checked; the
    // exact replacement bytes are left open.
    const std::string loneSurrogate = WideToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b");
    EXPECT_EQ(loneSurrogate.front(), 'a');
    EXPECT_EQ(loneSurrogate.back(), 'b');
    EXPECT_GT(loneSurrogate.size(), 2u);
}

}  // namespace
}  // namespace kestrova::test
