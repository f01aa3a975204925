// Data protection of the Windows edition: the edition's seams for the shared suite (our blobs
// open with the system's own calls, with the description they were made with), blobs made by
// the system that open with ours, and refusal of every blob that is not intact. That a blob
// of another account is refused is the system's guarantee; Wine does not bind blobs to the
// user, so it is not shown here.

#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>

#include <algorithm>
#include <string>

#include "platform/protected_storage.h"
#include "protected_storage_edition.h"

namespace kestrova {
namespace test {
namespace {

// What the system itself makes of a blob: the plain bytes and the description stored in it.
bool systemUnprotect(const std::string& blob, std::string& plain, std::wstring& description)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    wchar_t* storedDescription = nullptr;
    if (!CryptUnprotectData(&in, &storedDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return false;
    }
    plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    description = storedDescription != nullptr ? storedDescription : L"";
    LocalFree(out.pbData);
    LocalFree(storedDescription);
    return true;
}

}  // namespace

// Keys are the system's: nothing to point at.
void useProtectionKeyIn(const Scratch&) {}
void stopUsingProtectionKey() {}

void expectTheSystemOpens(const std::string& blob, const std::string& plain, const std::u16string& description)
{
    std::string systemPlain;
    std::wstring systemDescription;
    ASSERT_TRUE(systemUnprotect(blob, systemPlain, systemDescription)) << GetLastError();
    EXPECT_TRUE(systemPlain == plain);
    EXPECT_EQ(systemDescription, std::wstring(description.begin(), description.end()));
}

}  // namespace test

namespace {

using test::ProtectedStorage;
using namespace std::string_literals;

TEST_F(ProtectedStorage, BlobsMadeByTheSystemOpen)
{
    const std::string secret = "{\"deviceToken\":\"t\",\"deviceAuth\":\"a\"}";
    DATA_BLOB in{static_cast<DWORD>(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB out{};
    ASSERT_TRUE(CryptProtectData(&in, L"Kestrova printer configuration", nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &out))
        << GetLastError();
    const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    std::string plain;
    ASSERT_TRUE(unprotect(blob, plain));
    EXPECT_EQ(plain, secret);
}

TEST_F(ProtectedStorage, DamagedBlobsFail)
{
    const std::string blob = protect("flip the sealed part of me", u"Kestrova Desktop");
    std::string intact;
    ASSERT_TRUE(unprotect(blob, intact)) << "the undamaged blob must open for the damage to count";
    // The blob ends with the cipher text and its signature, which refuse any change. (Not
    // every header field is checked everywhere: Wine ignores some of them.)
    const std::size_t tail = std::min<std::size_t>(blob.size(), 48);
    for (std::size_t i = blob.size() - tail; i < blob.size(); ++i) {
        for (unsigned char mask : {0x01, 0x80}) {
            std::string damaged = blob;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            std::string plain;
            EXPECT_FALSE(unprotect(damaged, plain)) << "byte " << i << " mask " << int(mask);
        }
    }
}

TEST_F(ProtectedStorage, TruncatedAndForeignBytesFail)
{
    const std::string blob = protect("truncate me anywhere");
    std::string plain;
    ASSERT_TRUE(unprotect(blob, plain));
    for (std::size_t length = 0; length < blob.size(); ++length) {
        EXPECT_FALSE(unprotect(blob.substr(0, length), plain)) << length;
    }
    // Bytes after the blob's own end are not part of it; the system may ignore them.

    std::string random(200, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 97 + 13);
    const std::string foreign[] = {
        "",
        std::string(4096, '\0'),
        random,
        "KSTPROTB\x01"s + random,  // the Linux edition's blob layout means nothing here
        "{\"deviceToken\":\"abc\"}",
    };
    for (const auto& bytes : foreign) EXPECT_FALSE(unprotect(bytes, plain)) << bytes.size();
}

}  // namespace
}  // namespace kestrova
