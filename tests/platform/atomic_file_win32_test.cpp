// Whole-file replacement of the Windows edition (fresh hidden temporary, flush, replacing
// move) and whole-file reads, with the system's own error numbers.

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/atomic_file.h"
#include "win32_scratch.h"

namespace kestrova {
namespace {

using test::contentOf;
using test::Win32Scratch;
using test::writeFile;

class AtomicFileWin32 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }
    void TearDown() override
    {
        setAtomicWriteFaultHook(nullptr);
        setAtomicWriteStepFaultHook(nullptr);
    }
    Win32Scratch scratch;
};

TEST_F(AtomicFileWin32, CreatesAndReplacesAHiddenFile)
{
    const std::string path = scratch.file("state.dat");
    int error = -1;
    ASSERT_TRUE(replaceFileAtomically(path, std::string("first\0one", 9), error)) << error;
    EXPECT_EQ(contentOf(path), std::string("first\0one", 9));
    ASSERT_TRUE(replaceFileAtomically(path, "second", error)) << error;
    EXPECT_EQ(contentOf(path), "second");
    ASSERT_TRUE(replaceFileAtomically(path, "", error)) << error;
    EXPECT_EQ(contentOf(path), "");
    // The target keeps the attributes of the temporary it was moved from.
    const DWORD attributes = test::attributesOf(path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(AtomicFileWin32, WritesLargeContentCompletely)
{
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
    const std::string path = scratch.file("large.dat");
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, bytes, error)) << error;
    EXPECT_TRUE(contentOf(path) == bytes);
}

// A temporary file left behind is never written through: whatever it was (hidden, read by
// someone, a second name of another file), the new file is made fresh.
TEST_F(AtomicFileWin32, StaleTemporaryIsReplacedNotReused)
{
    struct Case {
        const char* name;
        void (*leave)(const std::string& temporary, const std::string& other);
    };
    const Case cases[] = {
        {"hidden, larger than the new content",
         [](const std::string& temporary, const std::string&) {
             writeFile(temporary, std::string(10000, 'x'));
             SetFileAttributesW(std::filesystem::path(temporary).c_str(), FILE_ATTRIBUTE_HIDDEN);
         }},
        {"a second name of another file",
         [](const std::string& temporary, const std::string& other) {
             writeFile(other, "other file");
             std::filesystem::create_hard_link(other, temporary);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.file(std::string("state-") + std::to_string(&c - cases) + ".dat");
        const std::string other = path + ".other";
        c.leave(path + ".tmp", other);
        int error = 0;
        AtomicWriteStep step = AtomicWriteStep::Replace;
        ASSERT_TRUE(replaceFileAtomically(path, "new", error, step)) << error;
        EXPECT_EQ(step, AtomicWriteStep::None);
        EXPECT_EQ(contentOf(path), "new");
        if (std::filesystem::exists(other)) {
            EXPECT_EQ(contentOf(other), "other file") << "written through the stale temporary file";
        }
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

TEST_F(AtomicFileWin32, FailedReplacementLeavesOldFileAndNoTemporary)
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
    AtomicWriteStep step = AtomicWriteStep::None;
    EXPECT_FALSE(replaceFileAtomically(path, "new content", error, step));
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(step, AtomicWriteStep::Replace);
    EXPECT_EQ(hookedPath, path);
    EXPECT_EQ(contentOf(path), old);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    setAtomicWriteFaultHook(nullptr);
    EXPECT_TRUE(replaceFileAtomically(path, "new content", error));
    EXPECT_EQ(contentOf(path), "new content");
}

// Each failure names its step, and whichever step failed, the old file stays and no temporary
// file is left behind.
TEST_F(AtomicFileWin32, FailureNamesTheStepThatFailed)
{
    struct Case {
        const char* name;
        AtomicWriteStep hooked;  // None: a real failure arranged by prepare
        void (*prepare)(const std::string& path);
        std::string target;  // relative to the scratch directory
        AtomicWriteStep step;
        int error;  // 0: any system error
    };
    auto nothing = [](const std::string&) {};
    const Case cases[] = {
        {"temporary name taken by a directory", AtomicWriteStep::None,
         [](const std::string& path) { std::filesystem::create_directories(path + ".tmp\\inside"); }, "a.dat",
         AtomicWriteStep::CreateTemporary, 0},
        {"parent is a regular file", AtomicWriteStep::None, nothing, "blocker\\b.dat",
         AtomicWriteStep::CreateTemporary, 0},
        {"parent is missing", AtomicWriteStep::None, nothing, "missing\\c.dat", AtomicWriteStep::CreateTemporary,
         ERROR_PATH_NOT_FOUND},
        {"target is a directory with content", AtomicWriteStep::None,
         [](const std::string& path) { std::filesystem::create_directories(path + "\\inside"); }, "d.dat",
         AtomicWriteStep::Replace, 0},
        {"creating refused", AtomicWriteStep::CreateTemporary, nothing, "e.dat", AtomicWriteStep::CreateTemporary,
         EIO},
        {"writing refused", AtomicWriteStep::WriteTemporary, nothing, "f.dat", AtomicWriteStep::WriteTemporary, EIO},
        {"moving refused", AtomicWriteStep::Replace, nothing, "g.dat", AtomicWriteStep::Replace, EIO},
    };
    writeFile(scratch.file("blocker"), "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.file(c.target);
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
        }
        if (hooked || c.step == AtomicWriteStep::Replace) {
            EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        }
        EXPECT_EQ(contentOf(scratch.file("blocker")), "keep");
    }
    int error = 0;
    AtomicWriteStep step = AtomicWriteStep::None;
    EXPECT_FALSE(replaceFileAtomically("", "x", error, step));
    EXPECT_EQ(step, AtomicWriteStep::CreateTemporary);
    EXPECT_NE(error, 0);
}

TEST_F(AtomicFileWin32, ReadsWholeFilesWithinTheLimit)
{
    const std::string path = scratch.file("data");
    writeFile(path, std::string(100000, 'a'));
    std::string bytes = "stale";
    bool notFound = true;
    int error = -1;
    ASSERT_TRUE(readWholeFile(path, 100000, bytes, notFound, error));
    EXPECT_EQ(bytes, std::string(100000, 'a'));
    EXPECT_FALSE(notFound);
    EXPECT_EQ(error, 0);

    EXPECT_FALSE(readWholeFile(path, 99999, bytes, notFound, error));
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(notFound);

    EXPECT_FALSE(readWholeFile(scratch.file("absent"), 10, bytes, notFound, error));
    EXPECT_TRUE(notFound);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

    EXPECT_FALSE(readWholeFile(scratch.path(), 10, bytes, notFound, error));
    EXPECT_FALSE(notFound);
    EXPECT_NE(error, 0);

    writeFile(scratch.file("empty"), "");
    EXPECT_TRUE(readWholeFile(scratch.file("empty"), 0, bytes, notFound, error));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace kestrova
