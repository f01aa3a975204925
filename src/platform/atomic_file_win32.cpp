// Durable whole-file replacement on Windows: a fresh hidden temporary beside the target,
// written in pieces, flushed, then moved over the target with replace-existing and
// write-through. Error numbers are the system's own.

#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/wide_text_win32.h"

namespace kestrova {

namespace {

constexpr std::size_t kWritePiece = 1024 * 1024;

std::mutex& hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<bool(const std::string&)>& faultHook()
{
    static std::function<bool(const std::string&)> hook;
    return hook;
}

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

// Writes the temporary file completely and durably; the caller removes it on failure.
bool writeTemporary(const std::wstring& tempPath, const std::string& bytes, int& errorCode)
{
    // A temporary left by a crash is removed, so the new one is created by us and nothing of
    // the old one (content, attributes, a link placed there) is written through.
    if (!DeleteFileW(tempPath.c_str())) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            errorCode = static_cast<int>(error);
            return false;
        }
    }
    FileHandle file;
    file.handle = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) {
        errorCode = lastError();
        return false;
    }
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

bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode)
{
    errorCode = 0;
    const std::wstring target = widenUtf8(path);
    if (target.empty()) {
        errorCode = path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_NO_UNICODE_TRANSLATION;
        return false;
    }
    const std::wstring tempPath = target + L".tmp";
    if (!writeTemporary(tempPath, bytes, errorCode)) {
        DeleteFileW(tempPath.c_str());
        return false;
    }
    std::function<bool(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = faultHook();
    }
    if (hook && !hook(path)) {
        errorCode = ERROR_WRITE_FAULT;
        DeleteFileW(tempPath.c_str());
        return false;
    }
    if (!MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        errorCode = lastError();
        DeleteFileW(tempPath.c_str());
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound, int& errorCode)
{
    bytes.clear();
    notFound = false;
    errorCode = 0;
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
        return false;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) {
            errorCode = lastError();
            return false;
        }
        if (got == 0) break;
        // The size is checked while reading, since the file may grow after it was measured.
        if (got > maxBytes - content.size()) {
            errorCode = EFBIG;
            return false;
        }
        content.append(buffer, got);
    }
    bytes = std::move(content);
    return true;
}

void setAtomicWriteFaultHook(std::function<bool(const std::string& path)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    faultHook() = std::move(hook);
}

}  // namespace kestrova
