// Whole-file replacement of the Windows edition (fresh hidden temporary, flush, replacing
// move) and whole-file reads, with the system's own error numbers.

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <filesystem>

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
    void TearDown() override { setAtomicWriteFaultHook(nullptr); }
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

TEST_F(AtomicFileWin32, StaleTemporaryFromACrashIsReplacedByAFreshOne)
{
    const std::string path = scratch.file("state.dat");
    writeFile(path + ".tmp", std::string(10000, 'x'));
    SetFileAttributesW(std::filesystem::path(path + ".tmp").c_str(), FILE_ATTRIBUTE_HIDDEN);
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, "new", error)) << error;
    EXPECT_EQ(contentOf(path), "new");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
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
    EXPECT_FALSE(replaceFileAtomically(path, "new content", error));
    EXPECT_EQ(error, ERROR_WRITE_FAULT);
    EXPECT_EQ(hookedPath, path);
    EXPECT_EQ(contentOf(path), old);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    setAtomicWriteFaultHook(nullptr);
    EXPECT_TRUE(replaceFileAtomically(path, "new content", error));
    EXPECT_EQ(contentOf(path), "new content");
}

TEST_F(AtomicFileWin32, UnusableFoldersFailCleanly)
{
    writeFile(scratch.file("blocker"), "keep");
    int error = 0;
    EXPECT_FALSE(replaceFileAtomically(scratch.file("blocker\\state.dat"), "x", error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(contentOf(scratch.file("blocker")), "keep");
    EXPECT_FALSE(replaceFileAtomically(scratch.file("missing\\state.dat"), "x", error));
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(replaceFileAtomically("", "x", error));
    EXPECT_NE(error, 0);
}

TEST_F(AtomicFileWin32, TargetThatCannotBeReplacedKeepsItsContentAndNoTemporary)
{
    // A directory cannot be replaced by a file: the failure comes at the last step.
    const std::string path = scratch.file("occupied");
    std::filesystem::create_directory(path);
    writeFile(path + "\\inside", "kept");
    int error = 0;
    EXPECT_FALSE(replaceFileAtomically(path, "x", error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(contentOf(path + "\\inside"), "kept");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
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
