/*
 * Implements the POSIX edition of atomic replacement and bounded whole-file reading with raw file
 * descriptors. replaceFileAtomically runs the three steps in order and asks stepAllowed before
 * each one, so a test hook can fail any step with EIO. Each failure records errno and the step,
 * and removes the temporary file whenever it may still exist under its name. The helpers save
 * errno around close, so the reported error is the one from the call that failed. readWholeFile
 * accepts only regular files and enforces the size limit while reading rather than trusting fstat.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/atomic_file_hooks.h"

namespace kestrova {

namespace {

// Writes go out in pieces of at most 1 MiB: a 2.5 MiB buffer takes writes of 1, 1 and 0.5 MiB, and
// a short write resumes from where it stopped.
constexpr std::size_t kWritePiece = 1024 * 1024;

// False when a test hook refuses this step (errno is then EIO).
bool stepAllowed(const std::string& path, AtomicWriteStep step)
{
    if (atomicWriteStepAllowed(path, step)) return true;
    errno = EIO;
    return false;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t piece = std::min(kWritePiece, bytes.size() - done);
        ssize_t written = write(fd, bytes.data() + done, piece);
        // EINTR retries the same piece; any other error leaves errno for the caller to record.
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that accepts nothing would loop forever, so it is reported as EIO.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string parentDirectory(const std::string& path)
{
    // Examples: "data.json" gives ".", "/x" gives "/", and "a/b/c" gives "a/b".
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool syncDirectory(const std::string& directory)
{
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    // close may overwrite errno, so the errno left by fsync is saved and restored.
    int error = errno;
    close(fd);
    errno = error;
    return ok;
}

// Creates the temporary file as a new private file, or -1 with errno set. Whatever a crash
// left under that name is removed first rather than opened: reopening it would keep its
// mode, its owner and any other name linked to it.
int createTemporary(const std::string& tempPath)
{
    if (unlink(tempPath.c_str()) != 0 && errno != ENOENT) return -1;
    return open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Writes the temporary file completely and durably and closes it.
bool writeTemporary(int fd, const std::string& bytes)
{
    bool ok = writeAll(fd, bytes) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = error;
    return ok;
}

}  // namespace

bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode,
                           AtomicWriteStep& failedStep)
{
    errorCode = 0;
    failedStep = AtomicWriteStep::None;
    auto fail = [&](AtomicWriteStep step) {
        errorCode = errno;
        failedStep = step;
        return false;
    };
    if (path.empty()) {
        errno = ENOENT;
        return fail(AtomicWriteStep::CreateTemporary);
    }
    const std::string tempPath = path + ".tmp";
    if (!stepAllowed(path, AtomicWriteStep::CreateTemporary)) return fail(AtomicWriteStep::CreateTemporary);
    const int fd = createTemporary(tempPath);
    if (fd < 0) return fail(AtomicWriteStep::CreateTemporary);

    bool written;
    if (stepAllowed(path, AtomicWriteStep::WriteTemporary)) {
        written = writeTemporary(fd, bytes);
    } else {
        close(fd);
        written = false;
        errno = EIO;
    }
    if (!written) {
        fail(AtomicWriteStep::WriteTemporary);
        unlink(tempPath.c_str());
        return false;
    }

    if (!stepAllowed(path, AtomicWriteStep::Replace) || rename(tempPath.c_str(), path.c_str()) != 0) {
        fail(AtomicWriteStep::Replace);
        unlink(tempPath.c_str());
        return false;
    }
    // After a successful rename the new bytes are already at path and tempPath is gone, so a
    // failed directory flush reports Replace without unlinking anything.
    if (!syncDirectory(parentDirectory(path))) return fail(AtomicWriteStep::Replace);
    return true;
}

bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound, int& errorCode,
                   ReadFailure& failure)
{
    bytes.clear();
    notFound = false;
    errorCode = 0;
    // Preset to Open, so every early return before the read loop reports Open.
    failure = ReadFailure::Open;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorCode = errno;
        notFound = errorCode == ENOENT;
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        errorCode = errno;
        close(fd);
        return false;
    }
    // Directories and special files are refused with EISDIR or EINVAL, while failure stays Open.
    if (!S_ISREG(info.st_mode)) {
        errorCode = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return false;
    }
    std::string content;
    // The reservation is capped at maxBytes, so a large reported size cannot force a large
    // allocation.
    content.reserve(std::min(static_cast<std::size_t>(info.st_size), maxBytes));
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            errorCode = errno;
            failure = ReadFailure::Read;
            close(fd);
            return false;
        }
        if (got == 0) break;
        // The size is checked while reading, since the file may grow after fstat.
        if (static_cast<std::size_t>(got) > maxBytes - content.size()) {
            errorCode = EFBIG;
            failure = ReadFailure::TooLarge;
            close(fd);
            return false;
        }
        // content never exceeds maxBytes, so maxBytes - content.size() cannot wrap; with maxBytes
        // 100 and 90 bytes read, a further 11 bytes are refused.
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    bytes = std::move(content);
    failure = ReadFailure::None;
    return true;
}

}  // namespace kestrova
