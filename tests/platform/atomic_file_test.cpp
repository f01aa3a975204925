// Whole-file replacement that leaves either the old or the new file, and whole-file reads.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/atomic_file.h"
#include "scratch_directory.h"

namespace kestrova {
namespace {

using test::ScratchDirectory;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AtomicFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        setAtomicWriteFaultHook(nullptr);
        setAtomicWriteStepFaultHook(nullptr);
    }
    ScratchDirectory scratch;
};

TEST_F(AtomicFile, CreatesAndReplacesPrivateFile)
{
    const std::string path = scratch.file("state.dat");
    int error = -1;
    ASSERT_TRUE(replaceFileAtomically(path, std::string("first\0one", 9), error)) << error;
    EXPECT_EQ(contentOf(path), std::string("first\0one", 9));
    ASSERT_TRUE(replaceFileAtomically(path, "second", error)) << error;
    EXPECT_EQ(contentOf(path), "second");
    ASSERT_TRUE(replaceFileAtomically(path, "", error));
    EXPECT_EQ(contentOf(path), "");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(AtomicFile, WritesLargeContentCompletely)
{
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
    const std::string path = scratch.file("large.dat");
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, bytes, error)) << error;
    EXPECT_TRUE(contentOf(path) == bytes);
}

TEST_F(AtomicFile, StaleTemporaryFromACrashIsOverwritten)
{
    const std::string path = scratch.file("state.dat");
    std::ofstream(path + ".tmp") << std::string(10000, 'x');
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, "new", error)) << error;
    EXPECT_EQ(contentOf(path), "new");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// A temporary file left behind is never written through: whatever it was (another mode, a
// second name for the same file, a link elsewhere), the new file is made fresh and private.
TEST_F(AtomicFile, StaleTemporaryIsReplacedNotReused)
{
    struct Case {
        const char* name;
        void (*leave)(const std::string& temporary, const std::string& other);
    };
    const Case cases[] = {
        {"readable by everyone, with a second hard link",
         [](const std::string& temporary, const std::string& other) {
             std::ofstream(other) << "other file";
             ::chmod(other.c_str(), 0644);
             std::filesystem::create_hard_link(other, temporary);
         }},
        {"symbolic link to another file",
         [](const std::string& temporary, const std::string& other) {
             std::ofstream(other) << "other file";
             std::filesystem::create_symlink(other, temporary);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        const std::string path = dir.file("state.dat");
        const std::string other = dir.file("other");
        c.leave(path + ".tmp", other);

        int error = 0;
        AtomicWriteStep step = AtomicWriteStep::Replace;
        ASSERT_TRUE(replaceFileAtomically(path, "new", error, step)) << error;
        EXPECT_EQ(step, AtomicWriteStep::None);
        EXPECT_EQ(contentOf(path), "new");
        EXPECT_EQ(contentOf(other), "other file") << "written through the stale temporary file";
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));
    }
}

// Each failure names its step, and whichever step failed, the old file stays and no temporary
// file is left behind.
TEST_F(AtomicFile, FailureNamesTheStepThatFailed)
{
    struct Case {
        const char* name;
        AtomicWriteStep hooked;  // None: a real failure arranged by prepare
        void (*prepare)(const std::string& path);
        std::string target;  // relative to the scratch directory
        AtomicWriteStep step;
        int error;
    };
    auto nothing = [](const std::string&) {};
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        std::ofstream(dir.file("blocker")) << "keep";
        const std::string path = dir.file(c.target);
        const bool hooked = c.hooked != AtomicWriteStep::None;
        int error = 0;
        AtomicWriteStep step = AtomicWriteStep::None;
        if (hooked) {
            ASSERT_TRUE(replaceFileAtomically(path, "old", error, step)) << error;
        }
        c.prepare(path);
        std::vector<AtomicWriteStep> seen;
        setAtomicWriteStepFaultHook([&](const std::string& target, AtomicWriteStep at) {
            EXPECT_EQ(target, path);
            seen.push_back(at);
            return at != c.hooked;
        });

        EXPECT_FALSE(replaceFileAtomically(path, "new", error, step));
        setAtomicWriteStepFaultHook(nullptr);

        EXPECT_EQ(step, c.step);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_NE(error, 0);
        }
        if (hooked) {
            EXPECT_EQ(seen.back(), c.hooked) << "a step ran after the failed one";
            EXPECT_EQ(contentOf(path), "old");
            EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        }
        EXPECT_EQ(contentOf(dir.file("blocker")), "keep");
        if (c.step == AtomicWriteStep::Replace) {
            EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        }
    }
}

TEST_F(AtomicFile, FailedReplacementLeavesOldFileAndNoTemporary)
{
    const std::string path = scratch.file("state.dat");
    const std::string old = std::string("old\0content\xFF", 12);
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, old, error));
    std::string hookedPath;
    setAtomicWriteFaultHook([&](const std::string& target) {
        hookedPath = target;
        return false;
    });
    EXPECT_FALSE(replaceFileAtomically(path, "new content", error));
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(hookedPath, path);
    EXPECT_EQ(contentOf(path), old);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    setAtomicWriteFaultHook(nullptr);
    EXPECT_TRUE(replaceFileAtomically(path, "new content", error));
    EXPECT_EQ(contentOf(path), "new content");
}

TEST_F(AtomicFile, ParentThatIsARegularFileFailsCleanly)
{
    std::ofstream(scratch.file("blocker")) << "keep";
    int error = 0;
    EXPECT_FALSE(replaceFileAtomically(scratch.file("blocker/state.dat"), "x", error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_EQ(contentOf(scratch.file("blocker")), "keep");
    EXPECT_FALSE(replaceFileAtomically(scratch.file("missing/state.dat"), "x", error));
    EXPECT_EQ(error, ENOENT);
}

TEST_F(AtomicFile, TargetThatCannotBeReplacedKeepsItsContentAndNoTemporary)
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

TEST_F(AtomicFile, ReadsWholeFilesWithinTheLimit)
{
    const std::string path = scratch.file("data");
    std::ofstream(path, std::ios::binary) << std::string(100000, 'a');
    std::string bytes = "stale";
    bool notFound = true;
    int error = -1;
    ASSERT_TRUE(readWholeFile(path, 100000, bytes, notFound, error));
    EXPECT_EQ(bytes, std::string(100000, 'a'));
    EXPECT_FALSE(notFound);

    EXPECT_FALSE(readWholeFile(path, 99999, bytes, notFound, error));
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(notFound);

    EXPECT_FALSE(readWholeFile(scratch.file("absent"), 10, bytes, notFound, error));
    EXPECT_TRUE(notFound);
    EXPECT_EQ(error, ENOENT);

    EXPECT_FALSE(readWholeFile(scratch.path(), 10, bytes, notFound, error));
    EXPECT_FALSE(notFound);
    EXPECT_EQ(error, EISDIR);

    std::ofstream(scratch.file("empty"));
    EXPECT_TRUE(readWholeFile(scratch.file("empty"), 0, bytes, notFound, error));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace kestrova
