// Whole-file replacement that leaves either the old or the new file, and whole-file reads.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    void TearDown() override { setAtomicWriteFaultHook(nullptr); }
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
