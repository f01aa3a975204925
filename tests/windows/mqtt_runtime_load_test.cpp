// Loading the MQTT runtime from the runtime directory: the libraries in dependency order by
// full path, the message naming the first one that cannot be loaded with the system's error
// number, the message naming the first missing entry point, nothing left loaded after a
// failure, the default search path restored, and release of everything on unload.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "service/mqtt_runtime.h"
#include "service/printer_service.h"

namespace kestrova {

// Gives these tests access to PrinterService's private members. setRuntimeDirectory writes under
// service.mutex, while load, unload and runtime call straight through without taking it.
class PrinterServiceTestAccess {
public:
    static void setRuntimeDirectory(PrinterService& service, const std::u16string& directory)
    {
        std::lock_guard lock(service.mutex);
        service.runtimeDirectory = directory;
    }
    static bool load(PrinterService& service, std::string& error) { return service.loadMqttRuntime(error); }
    static void unload(PrinterService& service) { service.unloadMqttRuntime(); }
    static MqttRuntime* runtime(PrinterService& service) { return service.mqttRuntime.get(); }
};

namespace {

namespace fs = std::filesystem;
using Access = PrinterServiceTestAccess;

// The list is in dependency order: libssl imports libcrypto and libmosquitto imports libssl. So
// provide's index 2 is the entry-point library, and the expected unload log runs this list
// backwards.
const wchar_t* const kLibraries[] = {L"libcrypto-3-x64.dll", L"libssl-3-x64.dll", L"libmosquitto.dll"};

// Looks each library up by base name among the modules already in the process, so a copy loaded
// from any folder counts.
bool anyRuntimeLibraryLoaded()
{
    for (const wchar_t* library : kLibraries) {
        if (GetModuleHandleW(library) != nullptr) return true;
    }
    return false;
}

// An empty result means no DLL directory is set, which is how the tests tell that the loader put
// the default search path back.
std::wstring dllDirectory()
{
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = GetDllDirectoryW(MAX_PATH, buffer);
    return std::wstring(buffer, length);
}

std::string readLog(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MqttRuntimeLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code error;
        // The folder is named after the process id so that separate test processes do not share
        // it; a leftover from an earlier run is removed first.
        root = fs::temp_directory_path() / ("kestrova-mqtt-runtime-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root, error);
        ASSERT_TRUE(fs::create_directories(root / "print-runtime", error)) << error.message();
        runtime = root / "print-runtime";
        log = root / "standin.log";
        // The copied DLLs read this variable and append their init, cleanup and unload calls as
        // lines in this file.
        _putenv_s("KESTROVA_STANDIN_LOG", log.string().c_str());
        // If a runtime library were already in the process, the not-loaded checks later in the
        // test would tell nothing.
        ASSERT_FALSE(anyRuntimeLibraryLoaded());
    }
    void TearDown() override
    {
        // An empty value removes the variable on Windows, so a later test does not inherit this
        // log file.
        _putenv_s("KESTROVA_STANDIN_LOG", "");
        // Clears any fill hook so that it cannot carry over into the next test.
        setMqttRuntimeFillHook(nullptr);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Copies stand-ins into the runtime directory: the first count libraries of the complete
    // set, or all three with the entry-point library that lacks mosquitto_connect_async.
    void provide(std::size_t count, const char* mosquittoVariant = "complete")
    {
        const fs::path standins = KESTROVA_MQTT_STANDIN_DIR;
        // Copies accumulate across calls within one test, because nothing is deleted and
        // overwrite_existing replaces files of the same name. A count of 0 copies nothing.
        for (std::size_t i = 0; i < count; ++i) {
            const bool entryPoints = i == 2;
            const fs::path from = standins / (entryPoints ? mosquittoVariant : "complete") / kLibraries[i];
            fs::copy_file(from, runtime / kLibraries[i], fs::copy_options::overwrite_existing);
        }
    }

    fs::path root;
    fs::path runtime;
    fs::path log;
};

TEST_F(MqttRuntimeLoad, FirstLibraryThatCannotBeLoadedIsNamedAndNothingStaysLoaded)
{
    struct Case {
        std::size_t provided;
        const char* expected;
    };
    // Files accumulate from case to case, with 0, then 1, then 2 libraries present, so each case
    // fails at the next library in order. 126 is ERROR_MOD_NOT_FOUND.
    const Case cases[] = {
        {0, "Could not load libcrypto-3-x64.dll from the Mosquitto runtime directory (Win32 error 126)."},
        {1, "Could not load libssl-3-x64.dll from the Mosquitto runtime directory (Win32 error 126)."},
        {2, "Could not load libmosquitto.dll from the Mosquitto runtime directory (Win32 error 126)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provided);
        provide(c.provided);
        // Each case gets a fresh service, so no runtime table carries over between cases.
        PrinterService service;
        Access::setRuntimeDirectory(service, runtime.u16string());
        std::string error;
        EXPECT_FALSE(Access::load(service, error));
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(Access::runtime(service), nullptr);
        EXPECT_FALSE(anyRuntimeLibraryLoaded());
        EXPECT_EQ(dllDirectory(), L"");
    }
}

TEST_F(MqttRuntimeLoad, MissingRuntimeDirectoryIsCreatedAndNamedInTheError)
{
    PrinterService service;
    std::string error;
    // A default-constructed service has no runtime directory, so the load fails before any library
    // is tried.
    EXPECT_FALSE(Access::load(service, error));
    EXPECT_EQ(error, "The Mosquitto runtime directory is not configured.");

    const fs::path absent = root / "not" / "yet";
    Access::setRuntimeDirectory(service, absent.u16string());
    // A directory that is configured but absent is created by the load, which then fails at the
    // first library with 126.
    EXPECT_FALSE(Access::load(service, error));
    EXPECT_EQ(error, "Could not load libcrypto-3-x64.dll from the Mosquitto runtime directory (Win32 error 126).");
    EXPECT_TRUE(fs::is_directory(absent));
}

TEST_F(MqttRuntimeLoad, MissingEntryPointIsNamedAndEveryLibraryIsReleased)
{
    // All three files are present, but libmosquitto.dll is the build without
    // mosquitto_connect_async.
    provide(3, "incomplete");
    PrinterService service;
    Access::setRuntimeDirectory(service, runtime.u16string());
    std::string error;
    EXPECT_FALSE(Access::load(service, error));
    EXPECT_EQ(error, "The Mosquitto runtime is missing mosquitto_connect_async.");
    EXPECT_EQ(Access::runtime(service), nullptr);
    // A failure after all three libraries loaded must still release them and reset the DLL
    // directory.
    EXPECT_FALSE(anyRuntimeLibraryLoaded());
    EXPECT_EQ(dllDirectory(), L"");
}

TEST_F(MqttRuntimeLoad, CompleteRuntimeResolvesEveryEntryPointAndUnloadReleasesIt)
{
    provide(3);
    PrinterService service;
    Access::setRuntimeDirectory(service, runtime.u16string());
    std::string error;
    ASSERT_TRUE(Access::load(service, error)) << error;
    EXPECT_EQ(dllDirectory(), L"");
    for (const wchar_t* library : kLibraries) {
        HMODULE handle = GetModuleHandleW(library);
        ASSERT_NE(handle, nullptr);
        // Loaded from the runtime directory, not from anywhere else on the search path.
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(handle, path, MAX_PATH);
        EXPECT_TRUE(fs::equivalent(fs::path(path), runtime / library)) << fs::path(path).string();
    }
    MqttRuntime* rt = Access::runtime(service);
    ASSERT_NE(rt, nullptr);
    // A second load keeps the table it has.
    EXPECT_TRUE(Access::load(service, error));
    EXPECT_EQ(Access::runtime(service), rt);

    // mosquitto_lib_init returns 0 only when libssl's marker returns 2, which is libcrypto's 1
    // plus 1. So a 0 here also proves that the chain of imports resolved.
    ASSERT_EQ(rt->lib_init(), 0);
    // Initialisation is marked by hand because lib_init was called directly. unload calls
    // mosquitto_lib_cleanup only when this flag is set, as the next test shows.
    rt->initialised = true;
    Access::unload(service);
    EXPECT_EQ(Access::runtime(service), nullptr);
    EXPECT_FALSE(anyRuntimeLibraryLoaded());
    // Cleanup is logged before any library goes, and then the libraries are released in reverse of
    // load order.
    EXPECT_EQ(readLog(log),
              "mosquitto_lib_init\n"
              "mosquitto_lib_cleanup\n"
              "unloaded libmosquitto.dll\n"
              "unloaded libssl-3-x64.dll\n"
              "unloaded libcrypto-3-x64.dll\n");
}

TEST_F(MqttRuntimeLoad, UnloadWithoutInitialisationSkipsCleanup)
{
    provide(3);
    PrinterService service;
    Access::setRuntimeDirectory(service, runtime.u16string());
    std::string error;
    ASSERT_TRUE(Access::load(service, error)) << error;
    // initialised stays false here, so unload releases the libraries without calling cleanup.
    Access::unload(service);
    EXPECT_FALSE(anyRuntimeLibraryLoaded());
    EXPECT_EQ(readLog(log).find("mosquitto_lib_cleanup"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
