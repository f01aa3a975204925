// The program's per-user folders and directory creation.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "scratch_directory.h"

namespace kestrova {
namespace {

using test::ScopedEnvironment;
using test::ScratchDirectory;

// The ScopedEnvironment objects are declared inside the loop, so each case's values go out of
// scope before the next case. A nullptr value is passed for variables the case leaves unset.
TEST(Paths, BaseDirectoriesFollowTheEnvironment)
{
    struct Case {
        const char* home;
        const char* dataHome;
        const char* configHome;
        const char* data;
        const char* config;
    };
    // Absolute XDG values win. Unset, empty or relative values fall back to HOME plus .local/share
    // or .config. A trailing slash on HOME ("/home/u/") still gives "/home/u/.local/share".
    const Case cases[] = {
        {"/home/u", "/xdg/data", "/xdg/config", "/xdg/data", "/xdg/config"},
        {"/home/u", nullptr, nullptr, "/home/u/.local/share", "/home/u/.config"},
        {"/home/u/", "", "", "/home/u/.local/share", "/home/u/.config"},
        // Relative XDG values are to be ignored.
        {"/home/u", "relative/data", "relative/config", "/home/u/.local/share", "/home/u/.config"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment home("HOME", c.home);
        ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(localAppDataDirectory(), c.data);
        EXPECT_EQ(programDataDirectory(), std::string(c.data) + "/KestrovaDesktopNative");
        EXPECT_EQ(userConfigDirectory(), c.config);
    }
}

// The override beats XDG_DATA_HOME until an empty override restores the environment. joinPath puts
// one separator between its parts for both narrow and UTF-16 strings.
TEST(Paths, OverrideWinsOverTheEnvironmentUntilReset)
{
    ScopedEnvironment dataHome("XDG_DATA_HOME", "/xdg/data");
    setLocalAppDataOverride("/elsewhere/data");
    EXPECT_EQ(localAppDataDirectory(), "/elsewhere/data");
    EXPECT_EQ(programDataDirectory(), "/elsewhere/data/KestrovaDesktopNative");
    setLocalAppDataOverride({});
    EXPECT_EQ(localAppDataDirectory(), "/xdg/data");
    EXPECT_EQ(joinPath(std::string("/data"), std::string("printers.dat")), "/data/printers.dat");
    EXPECT_EQ(joinPath(std::u16string(u"/data"), std::u16string(u"printer-service.dat")), u"/data/printer-service.dat");
}

// The password entry's home differs from machine to machine, so only the shape is checked: an
// absolute path ending in /.local/share.
TEST(Paths, FallsBackToThePasswordEntryWithoutHome)
{
    ScopedEnvironment home("HOME", nullptr);
    ScopedEnvironment dataHome("XDG_DATA_HOME", nullptr);
    std::string data = localAppDataDirectory();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.front(), '/');
    EXPECT_TRUE(data.ends_with("/.local/share")) << data;
}

TEST(Paths, CreatesMissingDirectoriesPrivately)
{
    ScratchDirectory scratch;
    // The doubled and trailing slashes must still yield exactly the folders a, a/b and a/b/c.
    const std::string target = scratch.file("a/b//c/");
    int error = -1;
    ASSERT_TRUE(createDirectories(target, error)) << error;
    // On success, error is reset from -1 to 0.
    EXPECT_EQ(error, 0);
    for (const char* made : {"a", "a/b", "a/b/c"}) {
        struct stat info {};
        ASSERT_EQ(stat(scratch.file(made).c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // Each created folder must have mode exactly 0700.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    // Existing directories are success and keep their mode.
    chmod(scratch.file("a").c_str(), 0755);
    // A chain that already exists succeeds and leaves a at 0755.
    EXPECT_TRUE(createDirectories(scratch.file("a/b/c"), error));
    struct stat info {};
    stat(scratch.file("a").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(Paths, RegularFileInThePathFails)
{
    ScratchDirectory scratch;
    std::ofstream(scratch.file("file")) << "x";
    int error = 0;
    // A regular file as the target, or partway along the path, fails with ENOTDIR. An empty path
    // fails as well.
    EXPECT_FALSE(createDirectories(scratch.file("file"), error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(createDirectories(scratch.file("file/sub/dir"), error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(createDirectories("", error));
}

TEST(Paths, ExecutableDirectoryHoldsThisTest)
{
    char resolved[PATH_MAX];
    // realpath resolves /proc/self/exe, so symbolic links in the test's path cannot cause a
    // mismatch.
    ASSERT_NE(realpath("/proc/self/exe", resolved), nullptr);
    std::filesystem::path self(resolved);
    EXPECT_EQ(executableDirectory(), self.parent_path().string());
}

}  // namespace
}  // namespace kestrova
