#include "platform/replacing_move_win32.h"

#include <array>

namespace kestrova {

namespace {

// Pauses between attempts, about 2.1 s in all.
constexpr std::array<DWORD, 9> kPausesMs{10, 20, 40, 80, 160, 320, 500, 500, 500};

// Refusals that end when the other holder closes the file. A directory in the target's place
// also refuses with access denied; it does not go away by waiting.
bool heldByAnother(DWORD error, const std::wstring& to)
{
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(to.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool moveReplacing(const std::wstring& from, const std::wstring& to, DWORD& error,
                   const std::function<void(DWORD)>& refused)
{
    for (std::size_t attempt = 0;; ++attempt) {
        // Write-through: the call returns only after the move itself is on the disk.
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = 0;
            return true;
        }
        error = GetLastError();
        if (error == 0) error = ERROR_GEN_FAILURE;
        if (attempt == kPausesMs.size() || !heldByAnother(error, to)) return false;
        if (refused) refused(error);
        Sleep(kPausesMs[attempt]);
    }
}

}  // namespace kestrova
