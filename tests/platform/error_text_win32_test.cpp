// System error texts of the Windows edition: Windows and Winsock numbers pass through, texts
// come without the system's line break, and a number the system does not know gets the fixed
// fallback text.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/error_text.h"

namespace kestrova {
namespace {

TEST(ErrorTextWin32, NumbersAreTheSystemsOwn)
{
    for (int code : {0, int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED}, WSAEWOULDBLOCK, WSAETIMEDOUT, WSAECONNREFUSED,
                     WSAECONNRESET, 123456}) {
        EXPECT_EQ(windowsErrorNumber(code), code);
    }
}

TEST(ErrorTextWin32, KnownNumbersHaveTrimmedTexts)
{
    for (int code : {int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED}, int{ERROR_INVALID_DATA}, WSAECONNREFUSED,
                     WSAHOST_NOT_FOUND}) {
        const std::string text = code == WSAHOST_NOT_FOUND ? resolverErrorText(code) : systemErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_NE(text, "Unknown Windows error.") << code;
        const char last = text.back();
        EXPECT_TRUE(last != '\r' && last != '\n' && last != ' ') << code << ": " << text;
    }
}

TEST(ErrorTextWin32, UnknownNumbersGetTheFallbackText)
{
    for (int code : {0x2FFFFFF0, 987654}) {
        EXPECT_EQ(systemErrorText(code), "Unknown Windows error.") << code;
    }
}

}  // namespace
}  // namespace kestrova
