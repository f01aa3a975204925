/*
 * Interposes three CUPS client calls in the test binary and forwards each one to the library's
 * version through dlsym(RTLD_NEXT). The setters store a one-shot port and two hooks under a shared
 * mutex. The interposed calls copy these out under the lock and run them only after releasing it.
 * cupsStartDocument can be sent once over a fresh connection to a given loopback port,
 * cupsWriteRequestData records each write's length, and cupsDoRequest runs a hook before
 * Create-Job. resetSpoolerSeams clears all of it.
 */
#include "spooler_seams.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <mutex>

namespace kestrova::test::seams {

namespace {

std::mutex lock;
// Zero means no redirection, and a nonzero port applies to the next cupsStartDocument only.
std::uint16_t failStartOn = 0;
std::vector<std::size_t> writes;
std::function<void()> beforeCreateJob;
std::function<void()> afterDocumentStarted;

}  // namespace

void failNextDocumentStart(std::uint16_t deadPort)
{
    std::lock_guard<std::mutex> guard(lock);
    failStartOn = deadPort;
}

std::vector<std::size_t> writeLengths()
{
    std::lock_guard<std::mutex> guard(lock);
    return writes;
}

void setBeforeCreateJob(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(lock);
    beforeCreateJob = std::move(hook);
}

void setAfterDocumentStarted(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(lock);
    afterDocumentStarted = std::move(hook);
}

void resetSpoolerSeams()
{
    std::lock_guard<std::mutex> guard(lock);
    failStartOn = 0;
    writes.clear();
    beforeCreateJob = nullptr;
    afterDocumentStarted = nullptr;
}

}  // namespace kestrova::test::seams

using namespace kestrova::test::seams;

extern "C" http_status_t cupsStartDocument(http_t* http, const char* name, int job, const char* docname,
                                           const char* format, int last_document)
{
    using Real = http_status_t (*)(http_t*, const char*, int, const char*, const char*, int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "cupsStartDocument"));

    std::uint16_t deadPort;
    std::function<void()> after;
    {
        std::lock_guard<std::mutex> guard(lock);
        deadPort = failStartOn;
        // It is cleared in the same locked step that reads it, so exactly one start is redirected
        // even when calls race.
        failStartOn = 0;
        after = afterDocumentStarted;
    }
    if (deadPort == 0) {
        const http_status_t status = real(http, name, job, docname, format, last_document);
        // The after-start hook runs only when the real start returned HTTP_STATUS_CONTINUE, which
        // means the document is open for writes.
        if (status == HTTP_STATUS_CONTINUE && after) after();
        return status;
    }

    // The caller's connection is left unused, and the start goes over this separate connection,
    // which is closed before returning, so its status is what the caller sees.
    http_t* nowhere =
        httpConnect2("127.0.0.1", deadPort, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 0, nullptr);
    const http_status_t status = real(nowhere, name, job, docname, format, last_document);
    httpClose(nowhere);
    return status;
}

extern "C" http_status_t cupsWriteRequestData(http_t* http, const char* buffer, size_t length)
{
    using Real = http_status_t (*)(http_t*, const char*, size_t);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "cupsWriteRequestData"));
    {
        std::lock_guard<std::mutex> guard(lock);
        writes.push_back(length);
    }
    return real(http, buffer, length);
}

extern "C" ipp_t* cupsDoRequest(http_t* http, ipp_t* request, const char* resource)
{
    using Real = ipp_t* (*)(http_t*, ipp_t*, const char*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "cupsDoRequest"));
    std::function<void()> before;
    // Only Create-Job requests take the hook, which is copied under the lock and run after the
    // lock is released.
    if (ippGetOperation(request) == IPP_OP_CREATE_JOB) {
        std::lock_guard<std::mutex> guard(lock);
        before = beforeCreateJob;
    }
    if (before) before();
    return real(http, request, resource);
}
