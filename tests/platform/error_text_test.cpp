// Windows numbering of socket errors and the system's texts for error numbers.

#include <gtest/gtest.h>

#include <netdb.h>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"

namespace kestrova {
namespace {

// Socket errors map to fixed Windows numbers, and EWOULDBLOCK and EAGAIN both map to 10035. Errors
// that file operations share, 0 and an unknown 99999 come back unchanged.
TEST(ErrorText, SocketErrorsTakeTheirWindowsNumbers)
{
    struct Case {
        int posix;
        int windows;
    };
    const Case cases[] = {
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EMSGSIZE, 10040},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ENOBUFS, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        // Errors that file operations share keep their POSIX numbers.
        {EACCES, EACCES},
        {ENOENT, ENOENT},
        {EINVAL, EINVAL},
        {EINTR, EINTR},
        {EIO, EIO},
        {ENOSPC, ENOSPC},
        {0, 0},
        {99999, 99999},
    };
    // Streaming c.posix names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(windowsErrorNumber(c.posix), c.windows) << c.posix;
}

// Either number gives strerror's text for the POSIX error, so 10061 reads the same as
// ECONNREFUSED. A number the system does not know still gets some text.
TEST(ErrorText, TextIsTheSameForEitherNumber)
{
    for (int posix : {ECONNREFUSED, ETIMEDOUT, ECONNRESET, EAGAIN, EHOSTUNREACH}) {
        EXPECT_EQ(systemErrorText(windowsErrorNumber(posix)), std::strerror(posix)) << posix;
        EXPECT_EQ(systemErrorText(posix), std::strerror(posix)) << posix;
    }
    EXPECT_EQ(systemErrorText(10061), "Connection refused");
    EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(systemErrorText(EACCES), "Permission denied");
    EXPECT_FALSE(systemErrorText(123456).empty());
}

// Each getaddrinfo code gets gai_strerror's text, which is never empty. The last check fixes the C
// library's wording for EAI_NONAME.
TEST(ErrorText, ResolverTexts)
{
    for (int code : {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_SERVICE}) {
        EXPECT_EQ(resolverErrorText(code), gai_strerror(code)) << code;
        EXPECT_FALSE(resolverErrorText(code).empty());
    }
    EXPECT_EQ(resolverErrorText(EAI_NONAME), "Name or service not known");
}

}  // namespace
}  // namespace kestrova
