#pragma once
// The origin (scheme, host, port) of a web address given as text, spelled as a page's
// location.origin spells it: "https://host" or "https://host:port", the port only when it is
// not the scheme's default, scheme and host in lower case.
//
// Used to decide whether a document or a web message belongs to the admin web application,
// so it is strict: anything it cannot read with certainty has no origin.

#include <string>

namespace kestrova {

// Empty for schemes other than http and https (their origins are opaque), for a missing or
// unusual host (only letters, digits, '.', '-', or a bracketed IPv6 address), and for a
// port that is not a number from 1 to 65535. User information before '@' is skipped; '\'
// ends the host as '/' does, as browsers read it.
std::string addressOrigin(const std::string& address);

// Both addresses have the same origin, and it is not empty.
bool sameAddressOrigin(const std::string& first, const std::string& second);

}  // namespace kestrova
