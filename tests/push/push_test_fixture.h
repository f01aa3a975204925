/*
 * Lets tests reach into a PrinterService and gives each test one service wired to two local HTTPS
 * servers. PrinterServiceTestAccess takes the service's own mutex around each field it reads or
 * writes, but it calls loadState, the device checks and registerPrinters without taking it.
 * PushDeviceTest builds the servers, a temporary directory, a message log and the service in that
 * member order. SetUp installs the CA bundle and the protection key file and redirects the state
 * file, and TearDown clears those global settings and deletes the directory. The helpers read
 * saved credentials back through a second service that uses the same directory.
 */
#pragma once
// A PrinterService pointed at the push API and platform stand-ins, with its state file in a
// throwaway directory and its own protection key. The service is not started: the tests
// call the device check and the registration pass directly, as the worker would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http_error_matchers.h"
#include "https_stand_in.h"
#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "push_api_stand_in.h"
#include "service/http.h"
#include "service/json.h"
#include "service/printer_service.h"

namespace kestrova {

class PrinterServiceTestAccess {
public:
    // Both paths are converted to UTF-16. The state file is always printer-service.dat inside the
    // given directory, so a second service pointed at that directory reads what the first one
    // saved.
    static void useStateFile(PrinterService& service, const std::string& directory)
    {
        std::lock_guard lock(service.mutex);
        service.dataDirectory = utf8ToUtf16(directory);
        service.stateFilePath = utf8ToUtf16(directory + "/printer-service.dat");
    }
    // Unlike saveState below, this is called without the service's mutex held.
    static bool loadState(PrinterService& service, std::string& error) { return service.loadState(error); }
    static bool saveState(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.saveState();
    }
    static void setCredentials(PrinterService& service, const std::string& token, const std::string& auth)
    {
        std::lock_guard lock(service.mutex);
        service.deviceToken = token;
        service.deviceAuth = auth;
    }
    static std::pair<std::string, std::string> credentials(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return {service.deviceToken, service.deviceAuth};
    }
    // The map is keyed by id, so adding another mapping with the same id replaces the earlier one.
    static void addPrinter(PrinterService& service, const PrinterMapping& mapping)
    {
        std::lock_guard lock(service.mutex);
        service.printers[mapping.id] = mapping;
    }
    static std::uint64_t generation(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.configGeneration;
    }
    static bool printersChanged(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.printersChanged;
    }
    static void setPrintersChanged(PrinterService& service, bool value)
    {
        std::lock_guard lock(service.mutex);
        service.printersChanged = value;
    }
    // These expose the service's own mutex and condition variable so a test can synchronise with
    // it directly.
    static std::mutex& mutex(PrinterService& service) { return service.mutex; }
    static std::condition_variable& wake(PrinterService& service) { return service.wake; }

    // This wrapper and the two below call straight through without locking, so any locking happens
    // inside the service.
    static bool ensurePushDevice(PrinterService& service, bool forceNew, std::string& error)
    {
        return service.ensurePushDevice(forceNew, error);
    }
    static bool validatePushDevice(PrinterService& service, const std::string& token, std::string& error,
                                   bool& rejected)
    {
        return service.validatePushDevice(token, error, rejected);
    }
    static bool registerPrinters(PrinterService& service, std::string& error)
    {
        return service.registerPrinters(error);
    }
};

namespace test {

// Every deployment these tests build uses this as pushAppId.
inline constexpr char kAppId[] = "7c41a0f2b93e5d6810c2f4a9";

class PushDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp, so no test runs against a server that failed to start.
        ASSERT_TRUE(push.ok()) << push.error();
        ASSERT_TRUE(platform.ok()) << platform.error();
        // The CA bundle must be in place before any HTTPS request, and the state file is
        // redirected before anything can be saved to the default location.
        setHttpsCaBundle(sharedTestCertificates().caPem);
        setProtectionKeyFile(directory + "/protection.key");
        PrinterServiceTestAccess::useStateFile(service, directory);
        // Only status messages are kept, appended under messagesLock; the second callback is left
        // empty.
        service.setCallbacks(
            [this](const PrinterService::Status& status) {
                std::lock_guard lock(messagesLock);
                messages.push_back(status.message);
            },
            {});
    }

    void TearDown() override
    {
        // Each process-wide setting goes back to empty so the next test starts clean, including
        // any atomic-write fault hook a test installed.
        setAtomicWriteFaultHook({});
        setProtectionKeyFile("");
        setHttpsCaBundle("");
        removeDirectoryTree(directory);
    }

    // This is static so storedCredentials can build a second service against the same two servers.
    static Deployment deploymentFor(const PushApiStandIn& pushApi, const HttpsStandIn& platformApi)
    {
        Deployment d;
        d.pushApiBase = pushApi.baseUrl();
        d.platformApiBase = platformApi.baseUrl();
        d.pushAppId = kAppId;
        return d;
    }

    // The credentials a fresh service reads back from the state file.
    std::pair<std::string, std::string> storedCredentials()
    {
        // Credentials are read through a fresh service so the test sees what was written to disk,
        // not what the first service holds in memory.
        PrinterService reader(deploymentFor(push, platform), ServiceIntervals{});
        PrinterServiceTestAccess::useStateFile(reader, directory);
        std::string error;
        EXPECT_TRUE(PrinterServiceTestAccess::loadState(reader, error)) << error;
        return PrinterServiceTestAccess::credentials(reader);
    }

    // A device the push stand-in knows, stored (and saved) as the service's current one.
    void storeDevice(const std::string& token, const std::string& auth)
    {
        // The device is registered with the push server as well as stored, so later checks of this
        // token see it as known.
        push.addDevice(token, auth);
        PrinterServiceTestAccess::setCredentials(service, token, auth);
        ASSERT_TRUE(PrinterServiceTestAccess::saveState(service));
    }

    std::vector<std::string> reportedMessages()
    {
        std::lock_guard lock(messagesLock);
        return messages;
    }

    PushApiStandIn push;
    HttpsStandIn platform;
    // Members are initialised in declaration order: push and platform must exist before
    // deploymentFor reads their base URLs for the service below.
    std::string directory = makeTemporaryDirectory("kestrova-push-");
    std::mutex messagesLock;  // before the service: its callback uses them
    std::vector<std::string> messages;
    // Declared last, so it is built after everything its deployment and callback use and destroyed
    // before them.
    PrinterService service{deploymentFor(push, platform), ServiceIntervals{}};
};

}  // namespace test
}  // namespace kestrova
