// Whole-file replacement that leaves either the old or the new file, and whole-file reads, in
// both editions. What differs between the file systems comes from atomic_file_edition.h;
// cases of one edition only are in atomic_file_posix_test.cpp and atomic_file_win32_test.cpp.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "atomic_file_edition.h"
#include "platform/atomic_file.h"

namespace kestrova {
namespace {

using test::contentOf;
using test::Scratch;
using test::writeFile;

// SetUp stops a test before it writes anything if the scratch folder has no path. TearDown clears
// both fault hooks so they do not reach the next test.
class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }
    void TearDown() override
    {
        setAtomicWriteFaultHook(nullptr);
        setAtomicWriteStepFaultHook(nullptr);
    }
    Scratch scratch;
};

TEST_F(AtomicFile, CreatesAndReplacesPrivateFile)
{
    const std::string path = scratch.file("state.dat");
    int error = -1;
    // The length 9 keeps the embedded NUL, so the write must go by size. The shorter and then
    // empty contents check that each replacement drops the old bytes. Privacy is checked after the
    // last write.
    ASSERT_TRUE(replaceFileAtomically(path, std::string("first\0one", 9), error)) << error;
    EXPECT_EQ(contentOf(path), std::string("first\0one", 9));
    ASSERT_TRUE(replaceFileAtomically(path, "second", error)) << error;
    EXPECT_EQ(contentOf(path), "second");
    ASSERT_TRUE(replaceFileAtomically(path, "", error)) << error;
    EXPECT_EQ(contentOf(path), "");
    test::expectPrivateFile(path);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(AtomicFile, WritesLargeContentCompletely)
{
    // The size is 3 MiB plus 7 bytes. The pattern i*131 + i/4096 shifts each 4096-byte block: byte
    // 0 is 0, but byte 4096 is 1, because 4096*131 is a multiple of 256. So a repeated or lost
    // block changes the content.
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4096);
    const std::string path = scratch.file("large.dat");
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, bytes, error)) << error;
    // EXPECT_TRUE on == keeps a failure from printing both 3 MiB strings.
    EXPECT_TRUE(contentOf(path) == bytes);
}

// Each failure names its step, and whichever step failed, the old file stays and no temporary
// file is left behind.
TEST_F(AtomicFile, FailureNamesTheStepThatFailed)
{
    // Each case gets a fresh Scratch holding the file "blocker", which some targets use as their
    // parent.
    for (const test::AtomicFailureCase& c : test::atomicFailureCases()) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        ASSERT_FALSE(dir.path().empty());
        writeFile(dir.file("blocker"), "keep");
        const std::string path = dir.file(c.target);
        // Hooked cases first write "old" so the failing call has a file to keep. Real-failure
        // targets cannot be written, so they skip this.
        const bool hooked = c.hooked != AtomicWriteStep::None;
        int error = 0;
        AtomicWriteStep step = AtomicWriteStep::None;
        if (hooked) {
            ASSERT_TRUE(replaceFileAtomically(path, "old", error, step)) << error;
        }
        c.prepare(path);
        std::vector<AtomicWriteStep> seen;
        // The hook checks that it gets the target path and records every step it is asked about.
        // It refuses only the step equal to c.hooked.
        setAtomicWriteStepFaultHook([&](const std::string& target, AtomicWriteStep at) {
            EXPECT_EQ(target, path);
            seen.push_back(at);
            return at != c.hooked;
        });

        EXPECT_FALSE(replaceFileAtomically(path, "new", error, step));
        // The hook is cleared right after the call, so the checks below and the next case run
        // without it.
        setAtomicWriteStepFaultHook(nullptr);

        EXPECT_EQ(step, c.step);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_NE(error, 0);
        }
        if (hooked) {
            // The refused step must be the last one recorded: any step that ran after it would
            // appear later in seen.
            EXPECT_EQ(seen.back(), c.hooked) << "a step ran after the failed one";
            EXPECT_EQ(contentOf(path), "old");
        }
        // The ".tmp" check is limited to hooked cases and Replace failures. In the directory case,
        // the ".tmp" name is the directory the case made itself.
        if (hooked || c.step == AtomicWriteStep::Replace) {
            EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        }
        // The blocker keeps its content in every case, including the one where it stands as the
        // parent.
        EXPECT_EQ(contentOf(dir.file("blocker")), "keep");
    }
}

TEST_F(AtomicFile, FailedReplacementLeavesOldFileAndNoTemporary)
{
    const std::string path = scratch.file("state.dat");
    // The content is 12 bytes: "old", a NUL, "content" and 0xFF, so the kept file is compared byte
    // for byte.
    const std::string old = std::string("old\0content\xFF", 12);
    int error = 0;
    ASSERT_TRUE(replaceFileAtomically(path, old, error));
    std::string hookedPath;
    // A hook that returns false fails the whole write. The call must report EIO at the Replace
    // step and pass the target path to the hook.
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

    // With the hook cleared, the same write succeeds, so the failed attempt left nothing in the
    // way.
    setAtomicWriteFaultHook(nullptr);
    EXPECT_TRUE(replaceFileAtomically(path, "new content", error));
    EXPECT_EQ(contentOf(path), "new content");
}

TEST_F(AtomicFile, ReadsWholeFilesWithinTheLimit)
{
    const std::string path = scratch.file("data");
    writeFile(path, std::string(100000, 'a'));
    // The preset values "stale", true and -1 mean every output must be written by the call.
    std::string bytes = "stale";
    bool notFound = true;
    int error = -1;
    // A limit equal to the size (100000) is accepted. One byte less (99999) fails with EFBIG and
    // empties bytes.
    ASSERT_TRUE(readWholeFile(path, 100000, bytes, notFound, error));
    EXPECT_EQ(bytes, std::string(100000, 'a'));
    EXPECT_FALSE(notFound);
    EXPECT_EQ(error, 0);

    EXPECT_FALSE(readWholeFile(path, 99999, bytes, notFound, error));
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(notFound);

    // A missing file sets notFound and uses the edition's error number.
    EXPECT_FALSE(readWholeFile(scratch.file("absent"), 10, bytes, notFound, error));
    EXPECT_TRUE(notFound);
    EXPECT_EQ(error, test::missingFileError());

    // A folder is not reported as missing. When the edition's number is 0, any nonzero error is
    // accepted.
    EXPECT_FALSE(readWholeFile(scratch.path(), 10, bytes, notFound, error));
    EXPECT_FALSE(notFound);
    if (test::folderReadError() != 0) {
        EXPECT_EQ(error, test::folderReadError());
    } else {
        EXPECT_NE(error, 0);
    }

    writeFile(scratch.file("empty"), "");
    // An empty file passes with a limit of 0, so the limit includes the size.
    EXPECT_TRUE(readWholeFile(scratch.file("empty"), 0, bytes, notFound, error));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace kestrova
