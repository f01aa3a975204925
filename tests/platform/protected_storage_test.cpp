// User-bound protection in both editions: exact round trips and fresh blobs for the same
// plain text. The fixture and the edition's seams are in protected_storage_edition.h; cases of
// one edition only are in protected_storage_posix_test.cpp and protected_storage_win32_test.cpp.

#include <gtest/gtest.h>

#include <string>

#include "platform/protected_storage.h"
#include "protected_storage_edition.h"

namespace kestrova {
namespace {

using test::ProtectedStorage;
using namespace std::string_literals;

// Where the edition's blobs are the system's, the system reads ours as well.
TEST_F(ProtectedStorage, RoundTripIsExact)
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
        test::expectTheSystemOpens(blob, c.plain, c.description);
    }
}

TEST_F(ProtectedStorage, SamePlainTextGivesDifferentBlobs) { EXPECT_NE(protect("secret"), protect("secret")); }

}  // namespace
}  // namespace kestrova
