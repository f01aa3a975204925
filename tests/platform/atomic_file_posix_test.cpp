// Whole-file replacement on Linux: what the shared suite expects of this file system, and the
// cases of this edition only (modes, links, and the C library's error numbers).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "atomic_file_edition.h"
#include "platform/atomic_file.h"

namespace kestrova {

namespace test {

// Uses stat, so a symbolic link is followed, and masks with 07777 to keep the setuid, setgid and
// sticky bits: the mode must be exactly 0600, with no group, other or special bits. A failing
// ASSERT returns from this helper only, and the calling test goes on.
void expectPrivateFile(const std::string& path)
{
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// These are the C library's numbers for a missing file and for a folder read as a file. Because
// the folder number is nonzero, the shared suite checks for exactly EISDIR rather than for any
// error.
int missingFileError() { return ENOENT; }
int folderReadError() { return EISDIR; }

// The first three cases arrange real failures, so hooked is None. A non-empty directory at the
// ".tmp" name makes creating the temporary fail with EISDIR. A target under the regular file
// "blocker" gives ENOTDIR. A non-empty directory at the target fails only at Replace, with no
// fixed number. The last three cases have the step hook refuse the named step and expect EIO.
std::vector<AtomicFailureCase> atomicFailureCases()
{
    // This is the prepare for cases that need no setup on disk.
    auto nothing = [](const std::string&) {};
    return {
        {"temporary name taken by a directory", AtomicWriteStep::None,
         [](const std::string& path) { std::filesystem::create_directories(path + ".tmp/inside"); }, "state.dat",
         AtomicWriteStep::CreateTemporary, EISDIR},
        {"parent is a regular file", AtomicWriteStep::None, nothing, "blocker/state.dat",
         AtomicWriteStep::CreateTemporary, ENOTDIR},
        {"target is a directory with content", AtomicWriteStep::None,
         [](const std::string& path) { std::filesystem::create_directories(path + "/inside"); }, "state.dat",
         AtomicWriteStep::Replace, 0},
        {"creating refused", AtomicWriteStep::CreateTemporary, nothing, "state.dat", AtomicWriteStep::CreateTemporary,
         EIO},
        {"writing refused", AtomicWriteStep::WriteTemporary, nothing, "state.dat", AtomicWriteStep::WriteTemporary, EIO},
        {"moving refused", AtomicWriteStep::Replace, nothing, "state.dat", AtomicWriteStep::Replace, EIO},
    };
}

}  // namespace test

namespace {

using test::contentOf;
using test::ScratchDirectory;

// TearDown clears both fault hooks, so a hook left set by one test cannot fail the next one.
class AtomicFilePosix : public ::testing::Test {
protected:
    void TearDown() override
    {
        setAtomicWriteFaultHook(nullptr);
        setAtomicWriteStepFaultHook(nullptr);
    }
    ScratchDirectory scratch;
};

TEST_F(AtomicFilePosix, StaleTemporaryFromACrashIsOverwritten)
{
    const std::string path = scratch.file("state.dat");
    // The stale temporary holds 10000 bytes, far more than the 3 new bytes. If any of its bytes
    // survived, contentOf would return more than "new".
    std::ofstream(path + ".tmp") << std::string(10000, 'x');
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, "new", error)) << error;
    EXPECT_EQ(contentOf(path), "new");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// A temporary file left behind is never written through: whatever it was (another mode, a
// second name for the same file, a link elsewhere), the new file is made fresh and private.
TEST_F(AtomicFilePosix, StaleTemporaryIsReplacedNotReused)
{
    struct Case {
        // Names the case for SCOPED_TRACE.
        const char* name;
        // Builds the stale temporary at the first path so that it shares or points to the file at
        // the second path.
        void (*leave)(const std::string& temporary, const std::string& other);
    };
    const Case cases[] = {
        {"readable by everyone, with a second hard link",
         [](const std::string& temporary, const std::string& other) {
             std::ofstream(other) << "other file";
             ::chmod(other.c_str(), 0644);
             // The hard link makes the temporary a second name for "other", which has mode 0644.
             // Writing through the temporary would change "other" and keep that mode.
             std::filesystem::create_hard_link(other, temporary);
         }},
        {"symbolic link to another file",
         [](const std::string& temporary, const std::string& other) {
             std::ofstream(other) << "other file";
             std::filesystem::create_symlink(other, temporary);
         }},
    };
    // Each case gets its own ScratchDirectory, so the links made for one case stay out of the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const std::string path = dir.file("state.dat");
        const std::string other = dir.file("other");
        c.leave(path + ".tmp", other);

        int error = 0;
        // Starting step at Replace lets the None check below prove that a successful call sets it.
        AtomicWriteStep step = AtomicWriteStep::Replace;
        ASSERT_TRUE(replaceFileAtomically(path, "new", error, step)) << error;
        EXPECT_EQ(step, AtomicWriteStep::None);
        EXPECT_EQ(contentOf(path), "new");
        EXPECT_EQ(contentOf(other), "other file") << "written through the stale temporary file";
        struct stat info {};
        // Uses lstat rather than stat, so a link left at the target path is seen as a link. A
        // regular file, mode 0600 and one link together show that the target is a new file, not
        // the linked one.
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_nlink, 1u);
        // symlink_status counts a symbolic link at the temporary name as existing even when its
        // target is gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));
    }
}

TEST_F(AtomicFilePosix, ParentThatIsARegularFileFailsCleanly)
{
    std::ofstream(scratch.file("blocker")) << "keep";
    int error = 0;
    EXPECT_FALSE(replaceFileAtomically(scratch.file("blocker/state.dat"), "x", error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(contentOf(scratch.file("blocker")), "keep");
    EXPECT_FALSE(replaceFileAtomically(scratch.file("missing/state.dat"), "x", error));
    EXPECT_EQ(error, ENOENT);
}

TEST_F(AtomicFilePosix, TargetThatCannotBeReplacedKeepsItsContentAndNoTemporary)
{
    // A non-empty directory cannot be renamed over: the failure comes at the last step.
    const std::string path = scratch.file("occupied");
    std::filesystem::create_directory(path);
    std::ofstream(path + "/inside") << "kept";
    int error = 0;
    EXPECT_FALSE(replaceFileAtomically(path, "x", error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(contentOf(path + "/inside"), "kept");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

}  // namespace
}  // namespace kestrova
