#pragma once
// System error texts and the Windows numbering of socket errors, so that messages read the
// same in both editions.

#include <string>

namespace kestrova {

// Maps a POSIX errno to the Windows/Winsock number where one exists (ECONNREFUSED 10061,
// ETIMEDOUT 10060, ...); other values pass through unchanged.
int windowsErrorNumber(int posixErrno);
// The system's message for a Windows/Winsock number or an errno value, without a trailing
// newline or full stop handling beyond what the system gives.
std::string systemErrorText(int code);
// The resolver's message for a getaddrinfo result.
std::string resolverErrorText(int gaiCode);

}  // namespace kestrova
