// The broker reachability probe over Winsock: a listening port, a closed one (refused at once,
// not after the 4-second deadline) and a name that does not resolve, each with its fixed text
// and Winsock's number.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "service/printer_service.h"

namespace kestrova {

class PrinterServiceTestAccess {
public:
    static std::string probe(const std::string& host, std::uint16_t port)
    {
        return PrinterService::probeBrokerPort(host, port);
    }
};

namespace {

class Winsock : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data{};
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override
    {
        if (listener != INVALID_SOCKET) closesocket(listener);
        WSACleanup();
    }

    // A socket bound to an ephemeral loopback port; listening when listen is true.
    std::uint16_t bindLoopback(bool listen)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(listener, INVALID_SOCKET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int length = sizeof address;
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        if (listen) {
            EXPECT_EQ(::listen(listener, 4), 0);
        }
        return ntohs(address.sin_port);
    }

    SOCKET listener = INVALID_SOCKET;
};

TEST_F(Winsock, ListeningPortMeansTheMqttLayerIsAtFault)
{
    const std::uint16_t port = bindLoopback(true);
    EXPECT_EQ(PrinterServiceTestAccess::probe("127.0.0.1", port),
              "Print job service TCP/443 works; MQTT library could not connect.");
}

TEST_F(Winsock, ClosedPortIsRefusedWithoutWaitingForTheDeadline)
{
    const std::uint16_t port = bindLoopback(false);
    closesocket(listener);
    listener = INVALID_SOCKET;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(PrinterServiceTestAccess::probe("127.0.0.1", port), "Print job service TCP/443 failed (WSA 10061).");
    // A refusal is reported in Winsock's exception set; waiting only for writability would
    // report a time-out (10060) after the whole deadline instead.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(Winsock, NameThatDoesNotResolveGivesTheResolversNumber)
{
    const std::string text = PrinterServiceTestAccess::probe("kestrova-probe.invalid", 443);
    EXPECT_EQ(text.rfind("Print job service DNS failed (", 0), 0u) << text;
    EXPECT_EQ(text.back(), '.');
    EXPECT_NE(text, "Print job service DNS failed (0).");
}

}  // namespace
}  // namespace kestrova
