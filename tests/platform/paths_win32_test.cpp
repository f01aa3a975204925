// The Windows edition's folders: Local AppData from the shell, the program's folder inside
// it, the executable's folder, and directory creation with either separator.

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <filesystem>

#include "platform/paths.h"
#include "win32_scratch.h"

namespace kestrova {
namespace {

using test::Win32Scratch;

// Converts a wide Windows path to UTF-8 bytes through std::filesystem, so expected values are
// built the same way as the narrow strings the path functions return; u8string yields char8_t,
// which is copied byte for byte into a std::string.
std::string utf8(const std::wstring& wide)
{
    const std::u8string text = std::filesystem::path(wide).u8string();
    return std::string(text.begin(), text.end());
}

TEST(PathsWin32, DataDirectoryIsInLocalAppData)
{
    wchar_t folder[MAX_PATH] = {};
    // SHGFP_TYPE_CURRENT asks the shell for the folder's current location; the assertion stops the
    // test before an empty buffer is compared if the shell call fails.
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)));
    EXPECT_EQ(localAppDataDirectory(), utf8(folder));
    // The program folder is the shell's folder plus a backslash and a fixed name, with no trailing
    // separator.
    EXPECT_EQ(programDataDirectory(), utf8(folder) + "\\KestrovaDesktopNative");
    EXPECT_FALSE(userConfigDirectory().empty());
}

TEST(PathsWin32, OverrideMovesTheDataDirectoryForThisProcessOnly)
{
    const std::string system = localAppDataDirectory();
    setLocalAppDataOverride("C:\\elsewhere\\data");
    EXPECT_EQ(localAppDataDirectory(), "C:\\elsewhere\\data");
    EXPECT_EQ(programDataDirectory(), "C:\\elsewhere\\data\\KestrovaDesktopNative");
    // An empty override ends it, so later tests see the shell's folder again; EXPECT checks above
    // do not return early, so this reset always runs.
    setLocalAppDataOverride({});
    EXPECT_EQ(localAppDataDirectory(), system);
}

TEST(PathsWin32, JoinUsesTheSystemSeparator)
{
    EXPECT_EQ(joinPath(std::string("C:\\data"), std::string("printers.dat")), "C:\\data\\printers.dat");
    EXPECT_EQ(joinPath(std::u16string(u"C:\\data"), std::u16string(u"printer-service.dat")),
              u"C:\\data\\printer-service.dat");
}

TEST(PathsWin32, ExecutableDirectoryHoldsThisTest)
{
    wchar_t self[MAX_PATH] = {};
    // GetModuleFileNameW returns 0 on failure; otherwise the expected directory is the parent of
    // the running test binary.
    ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::string directory = executableDirectory();
    EXPECT_EQ(directory, utf8(std::filesystem::path(self).parent_path().wstring()));
    ASSERT_FALSE(directory.empty());
    // The directory comes back without a trailing backslash, so joining a name onto it gives
    // exactly one separator.
    EXPECT_NE(directory.back(), '\\');
}

TEST(PathsWin32, CreatesMissingDirectoriesWithEitherSeparator)
{
    Win32Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    // Backslashes only, forward slashes only, a mix ending in a separator, and a doubled
    // separator: each must end up as a real directory.
    const std::string cases[] = {"a\\b\\c", "d/e/f", "g\\h/i\\", "j\\\\k"};
    for (const auto& relative : cases) {
        // Starting at -1 lets the check for 0 show that createDirectories wrote the error on
        // success.
        int error = -1;
        ASSERT_TRUE(createDirectories(scratch.file(relative), error)) << relative << " " << error;
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(std::filesystem::is_directory(scratch.file(relative))) << relative;
        // An existing directory is success.
        EXPECT_TRUE(createDirectories(scratch.file(relative), error)) << relative;
    }
}

TEST(PathsWin32, RegularFileInThePathFails)
{
    Win32Scratch scratch;
    test::writeFile(scratch.file("file"), "x");
    // Both the file itself and a path running through it must fail with a nonzero error, and the
    // file's content must survive both attempts.
    for (const char* relative : {"file", "file\\sub\\dir"}) {
        int error = 0;
        EXPECT_FALSE(createDirectories(scratch.file(relative), error)) << relative;
        EXPECT_NE(error, 0) << relative;
    }
    EXPECT_EQ(test::contentOf(scratch.file("file")), "x");
    int error = 0;
    // An empty path is refused with an error rather than being taken as the current folder.
    EXPECT_FALSE(createDirectories("", error));
    EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace kestrova
