// Durable whole-file replacement on Windows: a fresh hidden temporary beside the target,
// written in pieces of 1 MiB, flushed, then moved over the target with replace-existing and
// write-through, waiting a moment for another program's hold on the target (the target keeps
// the temporary's hidden attribute). Error numbers are the system's own, except EIO for a step
// refused by a test hook.

#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/atomic_file_hooks.h"
#include "platform/replacing_move_win32.h"
#include "platform/wide_text_win32.h"

namespace kestrova {

namespace {

constexpr std::size_t kWritePiece = 1024 * 1024;

struct FileHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }
    bool close()
    {
        if (handle == INVALID_HANDLE_VALUE) return true;
        bool ok = CloseHandle(handle) != 0;
        handle = INVALID_HANDLE_VALUE;
        return ok;
    }
};

int lastError()
{
    DWORD error = GetLastError();
    return error == 0 ? ERROR_GEN_FAILURE : static_cast<int>(error);
}

// Creates the temporary file as a new hidden file, or sets errorCode. Whatever a crash left
// under that name is removed first rather than opened, so nothing of it (content,
// attributes, another name linked to it) is written through.
bool createTemporary(const std::wstring& tempPath, FileHandle& file, int& errorCode)
{
    if (!DeleteFileW(tempPath.c_str())) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            errorCode = static_cast<int>(error);
            return false;
        }
    }
    file.handle = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) {
        errorCode = lastError();
        return false;
    }
    return true;
}

// Writes the temporary file completely in pieces, flushes it to the disk and closes it.
bool writeTemporary(FileHandle& file, const std::string& bytes, int& errorCode)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD piece = static_cast<DWORD>(std::min(kWritePiece, bytes.size() - done));
        DWORD written = 0;
        if (!WriteFile(file.handle, bytes.data() + done, piece, &written, nullptr)) {
            errorCode = lastError();
            return false;
        }
        if (written != piece) {
            errorCode = ERROR_WRITE_FAULT;
            return false;
        }
        done += written;
    }
    if (!FlushFileBuffers(file.handle)) {
        errorCode = lastError();
        return false;
    }
    if (!file.close()) {
        errorCode = lastError();
        return false;
    }
    return true;
}

}  // namespace

bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode,
                           AtomicWriteStep& failedStep)
{
    errorCode = 0;
    failedStep = AtomicWriteStep::None;
    auto fail = [&](AtomicWriteStep step, int code) {
        errorCode = code;
        failedStep = step;
        return false;
    };
    const std::wstring target = widenUtf8(path);
    if (target.empty()) {
        return fail(AtomicWriteStep::CreateTemporary,
                    path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_NO_UNICODE_TRANSLATION);
    }
    const std::wstring tempPath = target + L".tmp";
    // A step refused by a test hook fails with EIO, as the interface promises for both editions.
    if (!atomicWriteStepAllowed(path, AtomicWriteStep::CreateTemporary)) {
        return fail(AtomicWriteStep::CreateTemporary, EIO);
    }
    FileHandle file;
    int code = 0;
    if (!createTemporary(tempPath, file, code)) return fail(AtomicWriteStep::CreateTemporary, code);
    bool written = false;
    if (atomicWriteStepAllowed(path, AtomicWriteStep::WriteTemporary)) {
        written = writeTemporary(file, bytes, code);
    } else {
        code = EIO;
    }
    if (!written) {
        file.close();
        DeleteFileW(tempPath.c_str());
        return fail(AtomicWriteStep::WriteTemporary, code);
    }
    if (!atomicWriteStepAllowed(path, AtomicWriteStep::Replace)) {
        DeleteFileW(tempPath.c_str());
        return fail(AtomicWriteStep::Replace, EIO);
    }
    DWORD moveError = 0;
    if (!moveReplacing(tempPath, target, moveError)) {
        DeleteFileW(tempPath.c_str());
        return fail(AtomicWriteStep::Replace, static_cast<int>(moveError));
    }
    return true;
}

bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound, int& errorCode,
                   ReadFailure& failure)
{
    bytes.clear();
    notFound = false;
    errorCode = 0;
    failure = ReadFailure::Open;
    const std::wstring wide = widenUtf8(path);
    if (wide.empty()) {
        errorCode = path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_NO_UNICODE_TRANSLATION;
        notFound = path.empty();
        return false;
    }
    FileHandle file;
    file.handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) {
        errorCode = lastError();
        notFound = errorCode == ERROR_FILE_NOT_FOUND || errorCode == ERROR_PATH_NOT_FOUND;
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size)) {
        errorCode = lastError();
        return false;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        errorCode = EFBIG;
        failure = ReadFailure::TooLarge;
        return false;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) {
            errorCode = lastError();
            failure = ReadFailure::Read;
            return false;
        }
        if (got == 0) break;
        // The size is checked while reading, since the file may grow after it was measured.
        if (got > maxBytes - content.size()) {
            errorCode = EFBIG;
            failure = ReadFailure::TooLarge;
            return false;
        }
        content.append(buffer, got);
    }
    bytes = std::move(content);
    failure = ReadFailure::None;
    return true;
}

}  // namespace kestrova
