#include "platform/error_text.h"

#include <netdb.h>
#include <cerrno>
#include <cstring>

namespace kestrova {

namespace {

struct SocketErrorNumber {
    int posix;
    int windows;
};

// Only socket errors take the Winsock number: the generic errno values (EACCES, EINVAL,
// EINTR, ...) also come from file operations, whose Windows numbers differ, so they pass
// through unchanged.
constexpr SocketErrorNumber kSocketErrors[] = {
    {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},     {EALREADY, 10037},      {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},
    {ENOBUFS, 10055},         {EISCONN, 10056},         {ENOTCONN, 10057},      {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},  {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

// strerror_r comes in two shapes (XSI returns int, GNU returns char*); both are handled.
[[maybe_unused]] const char* errorMessage(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* errorMessage(const char* result, const char*) { return result; }

}  // namespace

int windowsErrorNumber(int posixErrno)
{
    for (const auto& entry : kSocketErrors) {
        if (entry.posix == posixErrno) return entry.windows;
    }
    return posixErrno;
}

std::string systemErrorText(int code)
{
    int posixErrno = code;
    for (const auto& entry : kSocketErrors) {
        if (entry.windows == code) {
            posixErrno = entry.posix;
            break;
        }
    }
    char buffer[256] = {};
    const char* text = errorMessage(strerror_r(posixErrno, buffer, sizeof buffer), buffer);
    if (text == nullptr || text[0] == '\0') return "Unknown error " + std::to_string(code);
    return text;
}

std::string resolverErrorText(int gaiCode)
{
    const char* text = gai_strerror(gaiCode);
    if (text == nullptr || text[0] == '\0') return "Unknown resolver error " + std::to_string(gaiCode);
    return text;
}

}  // namespace kestrova
