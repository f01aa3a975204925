// The Data Protection API binds each blob to the current Windows user account and carries
// everything needed to open it again; no key of ours is involved.

#include "platform/protected_storage.h"

#include <windows.h>
#include <dpapi.h>

#include <climits>

namespace kestrova {

namespace {

// Frees a buffer the system allocated for us, wiping it first when it held plain text.
struct LocalBuffer {
    DATA_BLOB blob{0, nullptr};
    bool wipe = false;
    ~LocalBuffer()
    {
        if (blob.pbData == nullptr) return;
        if (wipe) SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
};

bool toBlob(const std::string& bytes, DATA_BLOB& blob)
{
    if (bytes.size() > ULONG_MAX) return false;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return true;
}

}  // namespace

bool protectData(const std::string& plain, const std::u16string& description, std::string& blob, int& errorCode)
{
    blob.clear();
    errorCode = 0;
    DATA_BLOB in{};
    if (!toBlob(plain, in)) {
        errorCode = ERROR_INVALID_PARAMETER;
        return false;
    }
    const std::wstring wideDescription(description.begin(), description.end());
    LocalBuffer out;
    if (!CryptProtectData(&in, wideDescription.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
        errorCode = static_cast<int>(GetLastError());
        if (errorCode == 0) errorCode = ERROR_GEN_FAILURE;
        return false;
    }
    blob.assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return true;
}

bool unprotectData(const std::string& blob, std::string& plain, int& errorCode)
{
    plain.clear();
    errorCode = 0;
    DATA_BLOB in{};
    if (blob.empty() || !toBlob(blob, in)) {
        errorCode = ERROR_INVALID_DATA;
        return false;
    }
    LocalBuffer out;
    out.wipe = true;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        errorCode = static_cast<int>(GetLastError());
        if (errorCode == 0) errorCode = ERROR_INVALID_DATA;
        return false;
    }
    plain.assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return true;
}

// The account's own key protects every blob; there is no key file to point elsewhere.
void setProtectionKeyFile(const std::string&) {}

}  // namespace kestrova
