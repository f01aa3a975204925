#pragma once
// Seams around the C library for the raw TCP tests, by symbol interposition: this test binary
// defines getaddrinfo() and send() itself and forwards to the C library's.
//
// - Resolver: names under ".kestrova.test" never reach the system resolver (tests must not send
//   DNS queries). A registered name resolves to its numeric addresses in the registered order,
//   so "a host with several addresses" does not depend on the machine's hosts file; any other
//   name under that domain fails as unknown. Every call's node, service and hints are recorded.
// - send(): every call's length and flags are recorded, and a hook can run before each call.

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "raw_tcp_seams.h"

namespace kestrova::test::seams {

inline constexpr const char* kTestDomain = ".kestrova.test";

using ResolverCall = rawtcp::ResolverCall;
using SendCall = rawtcp::SendCall;

void setHostAddresses(const std::string& name, std::vector<std::string> numericAddresses);
std::vector<ResolverCall> resolverCalls();
std::vector<SendCall> sendCalls();
// Runs before each send() with the number of earlier calls and the socket.
void setBeforeSend(std::function<void(std::size_t, int)> hook);
// Forgets the recorded calls, the hook and the registered names.
void reset();

}  // namespace kestrova::test::seams
