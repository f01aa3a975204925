// Whole-file replacement of the Windows edition (fresh hidden temporary, flush, replacing
// move): what the shared suite expects of this file system, with the system's own error
// numbers, and the cases of this edition only.

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "atomic_file_edition.h"
#include "platform/atomic_file.h"
#include "platform/replacing_move_win32.h"

namespace kestrova {

namespace test {

// The target keeps the attributes of the temporary it was moved from.
void expectPrivateFile(const std::string& path)
{
    const DWORD attributes = attributesOf(path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

int missingFileError() { return ERROR_FILE_NOT_FOUND; }
int folderReadError() { return 0; }

std::vector<AtomicFailureCase> atomicFailureCases()
{
    auto nothing = [](const std::string&) {};
    return {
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
}

}  // namespace test

namespace {

using test::contentOf;
using test::Win32Scratch;
using test::writeFile;

class AtomicFileWin32 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }
    Win32Scratch scratch;
};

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

// Another program holding the target open without delete sharing (a virus scanner, a backup)
// refuses the replacing move. A hold that ends soon does not cost the save; one that lasts is
// reported at the Replace step with the old content and no temporary left.
class HeldTarget {
public:
    explicit HeldTarget(const std::string& path)
        : handle(CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    HeldTarget(const HeldTarget&) = delete;
    HeldTarget& operator=(const HeldTarget&) = delete;
    ~HeldTarget() { release(); }
    bool held() const { return handle != INVALID_HANDLE_VALUE; }
    void release()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle;
};

bool refusedByHolder(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

TEST_F(AtomicFileWin32, ShortHoldOnTheTargetIsWaitedFor)
{
    const std::string target = scratch.path() + "\\held.dat";
    const std::string temporary = target + ".tmp";
    writeFile(target, "old");
    writeFile(temporary, "new");
    HeldTarget holder(target);
    ASSERT_TRUE(holder.held());
    std::vector<DWORD> refusals;
    DWORD error = 0;
    // The holder lets go after the first refusal, as a scanner does after its look.
    ASSERT_TRUE(moveReplacing(std::filesystem::path(temporary).wstring(), std::filesystem::path(target).wstring(),
                              error, [&](DWORD refusal) {
                                  refusals.push_back(refusal);
                                  holder.release();
                              }))
        << "error " << error;
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_TRUE(refusedByHolder(refusals[0])) << refusals[0];
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(AtomicFileWin32, LastingHoldOnTheTargetFailsTheReplaceStepAndKeepsTheOldContent)
{
    const std::string target = scratch.path() + "\\held.dat";
    writeFile(target, "old");
    HeldTarget holder(target);
    ASSERT_TRUE(holder.held());
    int error = 0;
    AtomicWriteStep step = AtomicWriteStep::None;
    EXPECT_FALSE(replaceFileAtomically(target, "new", error, step));
    EXPECT_EQ(step, AtomicWriteStep::Replace);
    EXPECT_TRUE(refusedByHolder(static_cast<DWORD>(error))) << error;
    holder.release();
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

TEST_F(AtomicFileWin32, EmptyPathFailsAtCreatingTheTemporary)
{
    int error = 0;
    AtomicWriteStep step = AtomicWriteStep::None;
    EXPECT_FALSE(replaceFileAtomically("", "x", error, step));
    EXPECT_EQ(step, AtomicWriteStep::CreateTemporary);
    EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace kestrova
