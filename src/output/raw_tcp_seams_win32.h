#pragma once
// Test seams of the Winsock raw TCP transport. Name resolution is replaceable, because a test
// must not send DNS queries and "a host with several addresses" must not depend on the
// machine; and a hook can watch (or hold) every send.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrova {

struct ResolvedAddress {
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    sockaddr_storage address{};
    int length = 0;
};

// Resolves node and service with the hints; 0 and the addresses in order, or the resolver's
// error. The default is getaddrinfo.
using RawTcpResolver = std::function<int(const std::string& node, const std::string& service, const addrinfo& hints,
                                         std::vector<ResolvedAddress>& addresses)>;

// Test seam: replaces the resolver for transfers that start afterwards; nullptr restores it.
void setRawTcpResolver(RawTcpResolver resolver);

// The system resolver, as the default uses it.
int resolveWithSystem(const std::string& node, const std::string& service, const addrinfo& hints,
                      std::vector<ResolvedAddress>& addresses);

// Test seam: runs before each send() with the number of earlier sends of the transfer, the
// socket, the length and the flags; nullptr removes it.
using RawTcpBeforeSend = std::function<void(std::size_t earlier, SOCKET socket, int length, int flags)>;
void setRawTcpBeforeSend(RawTcpBeforeSend hook);

}  // namespace kestrova
