// User-bound protection on Linux: the edition's seams for the shared suite, and the cases of
// the key file this edition keeps (created once, private, never replaced when damaged, one
// key even when processes race to create it) and of blobs that are not intact or not this
// user's.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/protected_storage.h"
#include "protected_storage_edition.h"
#include "scratch_directory.h"

namespace kestrova {

namespace test {

// Every fixture test points protection at a key file inside the scratch folder, so no test touches
// the real user's key; an empty name goes back to the default location.
void useProtectionKeyIn(const Scratch& scratch) { setProtectionKeyFile(protectionKeyIn(scratch)); }
void stopUsingProtectionKey() { setProtectionKeyFile(""); }

// The Linux edition's blobs are its own format: there is no system call to read them.
void expectTheSystemOpens(const std::string&, const std::string&, const std::u16string&) {}

}  // namespace test

namespace {

using test::ProtectedStorage;
using test::ScopedEnvironment;
using test::ScratchDirectory;
using namespace std::string_literals;

TEST_F(ProtectedStorage, KeyIsCreatedOnceAndReadableOnlyByTheUser)
{
    std::string first = protect("one");
    struct stat info {};
    ASSERT_EQ(stat(keyFile().c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so 0600 means owner
    // read and write with nothing else set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // A usable key file is exactly 32 bytes; the damaged-key case writes 31 to show that a shorter
    // one is refused.
    EXPECT_EQ(info.st_size, 32);
    struct stat directory {};
    ASSERT_EQ(stat(scratch.file("user").c_str(), &directory), 0);
    // The folder that protection creates for the key is private to the owner as well.
    EXPECT_EQ(directory.st_mode & 07777, 0700u);

    std::string second = protect("two");
    struct stat again {};
    ASSERT_EQ(stat(keyFile().c_str(), &again), 0);
    // The same inode after a second protect shows the existing key was reused, not rewritten or
    // replaced through a rename.
    EXPECT_EQ(again.st_ino, info.st_ino);
    std::string plain;
    // The first blob still opens after the second protect, which would not hold if the key had
    // changed.
    EXPECT_TRUE(unprotect(first, plain));
    EXPECT_EQ(plain, "one");
    // Only the key file remains in its folder: no temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.file("user")), {}), 1);
}

TEST_F(ProtectedStorage, DefaultKeyLivesInTheConfigFolderNotTheDataFolder)
{
    // Clearing the override makes protection choose its default path from the XDG variables set
    // next; the ScopedEnvironment objects restore them when the body ends, before TearDown clears
    // the override again.
    setProtectionKeyFile("");
    ScopedEnvironment config("XDG_CONFIG_HOME", scratch.file("config").c_str());
    ScopedEnvironment data("XDG_DATA_HOME", scratch.file("data").c_str());
    std::string blob = protect("default location");
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.file("config/KestrovaDesktopNative/protection.key")));
    // The data folder is not even created, so nothing is written under XDG_DATA_HOME.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("data")));
    std::string plain;
    EXPECT_TRUE(unprotect(blob, plain));
    EXPECT_EQ(plain, "default location");
}

TEST_F(ProtectedStorage, AnotherUsersBlobFails)
{
    // A second key file plays another user: blobs under one key must not open under the other.
    setProtectionKeyFile(scratch.file("other/protection.key"));
    std::string othersBlob = protect("belongs to someone else");
    setProtectionKeyFile(keyFile());
    std::string mine = protect("mine");
    std::string plain;
    int error = 0;
    EXPECT_FALSE(unprotect(othersBlob, plain));
    EXPECT_FALSE(unprotectData(othersBlob, plain, error));
    // A blob from another key fails authentication with EBADMSG, not a missing-key error, because
    // this user's key exists after protecting "mine".
    EXPECT_EQ(error, EBADMSG);
    EXPECT_TRUE(unprotect(mine, plain));
}

TEST_F(ProtectedStorage, UnprotectWithoutAKeyFailsAndCreatesNone)
{
    // The current key file is never created here, because nothing is protected with it.
    setProtectionKeyFile(scratch.file("other/protection.key"));
    std::string blob = protect("made elsewhere");
    setProtectionKeyFile(keyFile());
    std::string plain;
    int error = 0;
    EXPECT_FALSE(unprotectData(blob, plain, error));
    // Unprotect reports ENOENT and, unlike protect, never creates a key.
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(keyFile()));
}

TEST_F(ProtectedStorage, EveryFlippedByteFails)
{
    const std::string blob = protect("flip any bit of me", u"Kestrova Desktop");
    std::string intact;
    ASSERT_TRUE(unprotect(blob, intact)) << "the undamaged blob must open for the damage to count";
    for (std::size_t i = 0; i < blob.size(); ++i) {
        // Flipping the lowest and the highest bit of every byte, header included, must make each
        // copy fail; the intact blob opening first shows that the failures come from the damage.
        for (unsigned char mask : {0x01, 0x80}) {
            std::string damaged = blob;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            std::string plain;
            EXPECT_FALSE(unprotect(damaged, plain)) << "byte " << i << " mask " << int(mask);
        }
    }
}

TEST_F(ProtectedStorage, EveryTruncationAndExtensionFails)
{
    // An empty plain text is included, so even the shortest blob must refuse every cut.
    for (const std::string& plainText : {""s, "truncate me anywhere"s}) {
        const std::string blob = protect(plainText);
        std::string plain;
        ASSERT_TRUE(unprotect(blob, plain)) << "the whole blob must open for its pieces to count";
        for (std::size_t length = 0; length < blob.size(); ++length) {
            // Each length checks one prefix and one suffix; length 0 gives the empty string in
            // both.
            EXPECT_FALSE(unprotect(blob.substr(0, length), plain)) << length;
            EXPECT_FALSE(unprotect(blob.substr(blob.size() - length), plain)) << "suffix " << length;
        }
        // One extra zero byte or the blob repeated twice must also fail, so trailing bytes are not
        // ignored.
        EXPECT_FALSE(unprotect(blob + '\0', plain));
        EXPECT_FALSE(unprotect(blob + blob, plain));
    }
}

TEST_F(ProtectedStorage, ArbitraryBytesFail)
{
    // Protecting first makes sure the key file exists, so the failures below come from the bytes
    // and not from a missing key.
    protect("make sure a key exists");
    const std::string blob = protect("a real blob");
    std::string intact;
    ASSERT_TRUE(unprotect(blob, intact)) << "the blob the altered cases start from must open";
    std::string random(200, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 97 + 13);
    std::string versionTwo = blob;
    // Sets the byte right after the eight-character prefix to 2, and in a second copy the next two
    // bytes to 0xFF, altering header values of an otherwise real blob.
    versionTwo[8] = 2;
    std::string longDescription = blob;
    longDescription[9] = '\xFF';
    longDescription[10] = '\xFF';
    // Empty input, the prefix alone, the prefix with one or more bytes, a zero-filled block,
    // patterned bytes with and without the prefix, the two altered blobs, and plain JSON text.
    const std::string cases[] = {
        "",
        "KSTPROTB",
        "KSTPROTB\x01"s,
        "KSTPROTB\x01\0\0"s + std::string(28, '\0'),
        std::string(4096, '\0'),
        random,
        "KSTPROTB" + random,
        versionTwo,
        longDescription,
        "{\"deviceToken\":\"abc\"}",
    };
    for (const auto& bytes : cases) {
        std::string plain;
        EXPECT_FALSE(unprotect(bytes, plain)) << bytes.size();
    }
}

TEST_F(ProtectedStorage, DamagedKeyFileIsNeverReplaced)
{
    std::filesystem::create_directories(scratch.file("user"));
    // A 31-byte key file, one byte short, counts as damaged.
    std::ofstream(keyFile(), std::ios::binary) << std::string(31, 'k');
    std::string blob;
    int error = 0;
    EXPECT_FALSE(protectData("x", u"d", blob, error));
    // Protect refuses with EINVAL and the file keeps its 31 bytes, so a damaged key is never
    // overwritten and blobs made with it are not lost to a new key.
    EXPECT_EQ(error, EINVAL);
    std::ifstream in(keyFile(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), std::string(31, 'k'));
}

// A key file that is a symbolic link could hand this user a key that someone else chose or
// can read: it is never followed, neither to read a key nor to write a new one through it.
TEST_F(ProtectedStorage, KeyFileThatIsASymbolicLinkIsRefused)
{
    // Protecting first creates the real key, which is then moved aside and replaced by a link
    // pointing at it.
    const std::string blob = protect("secret");
    const std::string realKey = scratch.file("elsewhere.key");
    std::filesystem::rename(keyFile(), realKey);
    std::filesystem::create_symlink(realKey, keyFile());

    std::string plain;
    int error = 0;
    EXPECT_FALSE(unprotectData(blob, plain, error));
    // Both reading through the link and creating a key report ELOOP, and the failed unprotect
    // leaves the output empty.
    EXPECT_EQ(error, ELOOP);
    EXPECT_TRUE(plain.empty());

    std::string fresh;
    EXPECT_FALSE(protectData("x", u"d", fresh, error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_TRUE(std::filesystem::is_symlink(keyFile())) << "the link was replaced by a new key";

    // A dangling link is no missing key either: nothing is created at its target.
    std::filesystem::remove(keyFile());
    std::filesystem::create_symlink(scratch.file("planted.key"), keyFile());
    EXPECT_FALSE(protectData("x", u"d", fresh, error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(std::filesystem::exists(scratch.file("planted.key")));
}

TEST_F(ProtectedStorage, ProcessesRacingOnFirstUseAgreeOnOneKey)
{
    // Ten rounds of four children, each round in a fresh folder, so every round is a first use of
    // its key file.
    constexpr int kRounds = 10;
    constexpr int kChildren = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string key = scratch.file("race" + std::to_string(round) + "/protection.key");
        setProtectionKeyFile(key);
        // Children block on reading this pipe; once the parent closes its write end, every read
        // returns end-of-file at the same moment.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        struct Child {
            pid_t pid;
            int output;
        };
        std::vector<Child> children;
        for (int i = 0; i < kChildren; ++i) {
            int result[2];
            ASSERT_EQ(pipe(result), 0);
            // Children leave with _exit so test framework state and exit handlers do not run in
            // the copy; codes 2, 3 and 4 tell which step failed.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                close(result[0]);
                char go;
                // Every child waits here until the parent lets all of them go at once.
                if (read(start[0], &go, 1) != 0) _exit(2);
                std::string blob;
                int error = 0;
                if (!protectData("child " + std::to_string(i), u"race", blob, error)) _exit(3);
                std::size_t sent = 0;
                // The loop is needed because write may send fewer bytes than asked.
                while (sent < blob.size()) {
                    ssize_t n = write(result[1], blob.data() + sent, blob.size() - sent);
                    if (n <= 0) _exit(4);
                    sent += static_cast<std::size_t>(n);
                }
                _exit(0);
            }
            // The parent closes each write end, so its read reaches end-of-file once that child
            // exits.
            close(result[1]);
            children.push_back({pid, result[0]});
        }
        // Closing both ends of the start pipe releases all children together.
        close(start[0]);
        close(start[1]);
        for (int i = 0; i < kChildren; ++i) {
            std::string blob;
            char buffer[4096];
            ssize_t n;
            while ((n = read(children[i].output, buffer, sizeof buffer)) > 0) blob.append(buffer, n);
            close(children[i].output);
            int status = 0;
            ASSERT_EQ(waitpid(children[i].pid, &status, 0), children[i].pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            std::string plain;
            // Every child's blob must open in the parent with the one key left on disk, which
            // fails if two children wrote different keys.
            ASSERT_TRUE(unprotect(blob, plain)) << "round " << round << " child " << i;
            EXPECT_EQ(plain, "child " + std::to_string(i));
        }
        std::size_t entries =
            std::distance(std::filesystem::directory_iterator(scratch.file("race" + std::to_string(round))), {});
        // Exactly one entry remains: a single key file, and no temporary left by a child that lost
        // the race.
        EXPECT_EQ(entries, 1u);
    }
}

}  // namespace
}  // namespace kestrova
