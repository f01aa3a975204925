// The push broker for the Windows edition's tests under Wine: Mosquitto and our delivery
// plugin run in the native peer host (peer_host_broker.cpp); this object makes the broker,
// starts, stops, kills and publishes through it, and ends it by closing its control
// connection. The files it is given are this process's; the broker reads them through Wine's
// mapping of them to Unix paths.

#include <winsock2.h>  // before windows.h, which it includes

#include <string>

#include "printer_peer_remote.h"
#include "push_broker.h"

namespace kestrova::test {

struct PushBroker::Remote {
    explicit Remote(const wire::Message& making) : link(making) {}
    PrinterPeerLink link;
};

namespace {

// The Unix path of a file of this process, as the peer host opens it: Wine's own mapping,
// which also turns the drive for the Unix root (Z:) back into "/". Paths the peer host gave
// (already Unix paths) stay as they are.
std::string unixPath(const std::string& path)
{
    if (path.size() < 2 || path[1] != ':') return path;
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto toUnix =
        kernel == nullptr
            ? nullptr
            : reinterpret_cast<ToUnix>(reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (toUnix == nullptr) return path;  // not under Wine: no peer host could read it anyway
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    char* mapped = toUnix(wide.c_str());
    if (mapped == nullptr) return path;
    std::string unix(mapped);
    ::HeapFree(::GetProcessHeap(), 0, mapped);
    return unix;
}

}  // namespace

std::uint16_t freeLoopbackPort()
{
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    std::uint16_t port = 0;
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        ::closesocket(fd);
    }
    ::WSACleanup();
    return port;
}

PushBroker::PushBroker(std::string certFile, std::string keyFile, std::string credentialsFile,
                       std::string workDirectory)
    : certFile(std::move(certFile)),
      keyFile(std::move(keyFile)),
      credentialsFile(std::move(credentialsFile)),
      workDirectory(std::move(workDirectory))
{
}

PushBroker::~PushBroker() = default;  // closing the connection stops the broker

bool PushBroker::writeConfig(std::string&) { return true; }  // the peer host writes it

bool PushBroker::start(std::string& error)
{
    if (pid > 0) return true;
    if (!remote) {
        remote = std::make_shared<Remote>(wire::Message{"broker", unixPath(certFile), unixPath(keyFile),
                                                        unixPath(credentialsFile), unixPath(workDirectory)});
    }
    if (!remote->link.ok()) {
        error = remote->link.failure();
        remote.reset();
        return false;
    }
    wire::Message reply;
    if (!remote->link.ask({"start", std::to_string(tls)}, reply)) {
        error = "the peer host is gone";
        return false;
    }
    if (reply.size() != 3 || reply[0] != "started") {
        error = reply.size() == 2 ? reply[1] : "the peer host did not start the broker";
        return false;
    }
    tls = static_cast<std::uint16_t>(std::stoul(reply[1]));
    plain = static_cast<std::uint16_t>(std::stoul(reply[2]));
    pid = 1;  // running: the broker's process belongs to the peer host
    return true;
}

void PushBroker::stop()
{
    std::string ignored;
    if (pid > 0 && remote) remote->link.done({"stop"}, ignored);
    pid = -1;
}

void PushBroker::kill()
{
    std::string ignored;
    if (pid > 0 && remote) remote->link.done({"kill"}, ignored);
    pid = -1;
}

bool PushBroker::publishToDevice(const std::string& token, const std::string& payload, std::string& error)
{
    return publish("push/" + token, payload, error);
}

bool PushBroker::publish(const std::string& topic, const std::string& payload, std::string& error)
{
    if (!remote) return (error = "publish failed: the broker was never started", false);
    return remote->link.done({"publish", topic, payload}, error);
}

}  // namespace kestrova::test
