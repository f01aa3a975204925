/*
 * Replaces the C library's getaddrinfo() and send() in the test binary and forwards each to the
 * real function found through dlsym(RTLD_NEXT). Both record every call under one mutex that the
 * setters and readers also take, so tests can read snapshots while transfers run on other threads.
 * A name ending in the test domain resolves only from the registered table, while any other name
 * goes to the real resolver. reset() clears the table, the records and the hook between tests.
 */
#include "socket_seams.h"

#include <dlfcn.h>
#include <netdb.h>

#include <map>
#include <mutex>

namespace kestrova::test::seams {

namespace {

// One mutex guards the four globals below, and every accessor and both interposed functions take
// it.
std::mutex lock;
std::map<std::string, std::vector<std::string>> hosts;
std::vector<ResolverCall> resolved;
std::vector<SendCall> sent;
std::function<void(std::size_t, int)> beforeSend;

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <typename Function>
Function next(const char* name)
{
    // RTLD_NEXT finds the next definition after this binary's, which is the C library's, so the
    // forwarders do not call themselves.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void setHostAddresses(const std::string& name, std::vector<std::string> numericAddresses)
{
    std::lock_guard<std::mutex> guard(lock);
    hosts[name] = std::move(numericAddresses);
}

std::vector<ResolverCall> resolverCalls()
{
    std::lock_guard<std::mutex> guard(lock);
    return resolved;
}

std::vector<SendCall> sendCalls()
{
    std::lock_guard<std::mutex> guard(lock);
    return sent;
}

void setBeforeSend(std::function<void(std::size_t, int)> hook)
{
    std::lock_guard<std::mutex> guard(lock);
    beforeSend = std::move(hook);
}

void reset()
{
    std::lock_guard<std::mutex> guard(lock);
    hosts.clear();
    resolved.clear();
    sent.clear();
    beforeSend = nullptr;
}

}  // namespace kestrova::test::seams

using namespace kestrova::test::seams;

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // Looked up once, on the first call, and function-local static initialisation is thread-safe.
    static const Real real = next<Real>("getaddrinfo");

    const std::string name = node ? node : "";
    std::vector<std::string> numeric;
    bool ours = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        ResolverCall call{name, service ? service : "", 0, 0, 0, 0};
        if (hints) {
            call.flags = hints->ai_flags;
            call.family = hints->ai_family;
            call.socketType = hints->ai_socktype;
            call.protocol = hints->ai_protocol;
        }
        resolved.push_back(call);
        ours = endsWith(name, kTestDomain);
        if (ours) {
            const auto found = hosts.find(name);
            if (found != hosts.end()) numeric = found->second;
        }
    }
    // The lock is already released here, so a slow system lookup does not block the recorders.
    if (!ours) return real(node, service, hints, result);
    // A test-domain name that was never registered, or was registered with an empty list, fails as
    // unknown instead of reaching DNS.
    if (numeric.empty()) return EAI_NONAME;

    // One list per numeric address, chained in the registered order. glibc allocates every
    // entry on its own and freeaddrinfo() frees entry by entry, so the chain frees correctly.
    addrinfo numericHints{};
    if (hints) numericHints = *hints;
    numericHints.ai_flags |= AI_NUMERICHOST;
    // AF_UNSPEC lets both IPv4 and IPv6 literals parse whatever family the caller hinted, so a
    // registered "::1" still resolves under an AF_INET hint.
    numericHints.ai_family = AF_UNSPEC;
    addrinfo* head = nullptr;
    // tail always points at the last empty ai_next slot, so each new list is appended after the
    // previous list's final entry.
    addrinfo** tail = &head;
    for (const std::string& address : numeric) {
        addrinfo* part = nullptr;
        const int rc = real(address.c_str(), service, &numericHints, &part);
        if (rc != 0) {
            // When one address fails, the lists chained so far are freed and that error is
            // returned, with *result left untouched.
            if (head) ::freeaddrinfo(head);
            return rc;
        }
        *tail = part;
        while (*tail) tail = &(*tail)->ai_next;
    }
    *result = head;
    return 0;
}

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags)
{
    using Real = ssize_t (*)(int, const void*, size_t, int);
    static const Real real = next<Real>("send");

    std::function<void(std::size_t, int)> hook;
    std::size_t earlier;
    {
        std::lock_guard<std::mutex> guard(lock);
        // earlier counts the sends recorded before this one, across all sockets, until reset().
        earlier = sent.size();
        sent.push_back(SendCall{length, flags});
        hook = beforeSend;
    }
    // The hook runs outside the lock, so it can call sendCalls() without deadlock, and it runs
    // before the real send, so it can change the socket first.
    if (hook) hook(earlier, fd);
    return real(fd, buffer, length, flags);
}
