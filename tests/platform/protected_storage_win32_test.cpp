// Data protection of the Windows edition: exact round trips, blobs that interoperate with the
// system's own calls in both directions (with the description they were made with), and
// refusal of every blob that is not intact. That a blob of another account is refused is the
// system's guarantee; Wine does not bind blobs to the user, so it is not shown here.

#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>

#include <string>

#include "platform/protected_storage.h"

namespace kestrova {
namespace {

using namespace std::string_literals;

std::string protect(const std::string& plain, const std::u16string& description = u"Kestrova Desktop")
{
    std::string blob;
    int error = -1;
    EXPECT_TRUE(protectData(plain, description, blob, error)) << error;
    EXPECT_EQ(error, 0);
    return blob;
}

// Unprotects and checks that a failure leaves no output and names a system error.
bool unprotect(const std::string& blob, std::string& plain)
{
    plain = "stale";
    int error = 0;
    bool ok = unprotectData(blob, plain, error);
    if (!ok) {
        EXPECT_TRUE(plain.empty());
        EXPECT_NE(error, 0);
    }
    return ok;
}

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

TEST(ProtectedStorageWin32, RoundTripIsExactAndTheSystemReadsOurBlobs)
{
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
    std::string large(1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 37 + i / 997);
    struct Case {
        std::string plain;
        std::u16string description;
    };
    const Case cases[] = {
        {"", u"Kestrova Desktop"},
        {"x", u"Kestrova printer configuration"},
        {"{\"deviceToken\":\"abc\"}", u"Kestrova Printer Settings"},
        {"\0\0\0"s, u""},
        {allBytes, u"caf\u00e9 \U0001F600"},
        {large, std::u16string(300, u'd')},
    };
    for (const auto& c : cases) {
        std::string blob = protect(c.plain, c.description);
        std::string plain;
        ASSERT_TRUE(unprotect(blob, plain)) << c.plain.size();
        EXPECT_TRUE(plain == c.plain) << c.plain.size();
        EXPECT_EQ(blob.find("deviceToken"), std::string::npos);

        std::string systemPlain;
        std::wstring description;
        ASSERT_TRUE(systemUnprotect(blob, systemPlain, description)) << GetLastError();
        EXPECT_TRUE(systemPlain == c.plain);
        EXPECT_EQ(description, std::wstring(c.description.begin(), c.description.end()));
    }
}

TEST(ProtectedStorageWin32, BlobsMadeByTheSystemOpen)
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

TEST(ProtectedStorageWin32, SamePlainTextGivesDifferentBlobs) { EXPECT_NE(protect("secret"), protect("secret")); }

TEST(ProtectedStorageWin32, DamagedBlobsFail)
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

TEST(ProtectedStorageWin32, TruncatedAndForeignBytesFail)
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
