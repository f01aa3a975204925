/*
 * Runs the sandbox tests' shared machinery. SetUp checks the sandbox's fixed loopback ports and
 * makes a scratch folder. startSandbox launches the sandbox binary on a state directory shared by
 * every run and waits until it is up. state, post and waitForState talk to the dashboard's JSON
 * API, with a fresh client for each call. TearDown stops the program under test, runs afterApp and
 * stops the sandbox in that order, and prints both logs before the scratch folder is removed. The
 * free helpers read fields out of the parsed state JSON.
 */
#include "sandbox_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <thread>

#include "platform/base64.h"
#include "test_ca.h"

namespace kestrova::sandbox::test {

namespace {

// The seven ports SetUp probes before each test; a port left out here is not checked in advance.
constexpr std::uint16_t kFixedPorts[] = {
    KESTROVA_SANDBOX_PLATFORM_PORT, KESTROVA_SANDBOX_PUSH_PORT, KESTROVA_SANDBOX_ADMIN_PORT,
    KESTROVA_SANDBOX_BROKER_PORT,   KESTROVA_SANDBOX_DASHBOARD_PORT, KESTROVA_SANDBOX_CUPS_PORT,
    KESTROVA_SANDBOX_RAW_PRINTER_PORT};

// Probes a port by binding it on loopback and releasing it at once. SO_REUSEADDR lets a port whose
// old connections linger in TIME_WAIT count as free, so only a socket still bound there makes it
// taken; a failed socket() also counts as taken.
bool portFree(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A new client for each request, returned by value; the 5 s connect timeout makes a dashboard that
// is not up fail fast, while the 30 s read timeout leaves room for slow answers.
httplib::Client dashboard()
{
    httplib::Client client("127.0.0.1", KESTROVA_SANDBOX_DASHBOARD_PORT);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(30));
    return client;
}

}  // namespace

void SandboxFixture::SetUp()
{
    // Collects the taken ports as text for the failure message, for example " 631 9100" when two
    // of them are held.
    std::string taken;
    for (std::uint16_t port : kFixedPorts) {
        if (!portFree(port)) taken += " " + std::to_string(port);
    }
    // A sandbox of an earlier, killed test run may still hold them: it is ended by the next
    // sandbox started on the same state directory, so only a foreign holder fails the test.
    if (!taken.empty() && ::access((stateDirectory() + "/run-record").c_str(), F_OK) != 0) {
        GTEST_FAIL() << "The sandbox's loopback ports" << taken
                     << " are in use (is scripts/run running?); these tests need them.";
    }
    // Made only after the port check passes; when SetUp fails here, temporary stays empty and
    // TearDown's removal is skipped.
    temporary = kestrova::test::makeTemporaryDirectory("kestrova-sandbox-test-");
}

void SandboxFixture::TearDown()
{
    // The program is stopped before the sandbox it talks to, and afterApp runs only once the
    // program has ended.
    if (app) app->stop(appStopGrace);
    if (afterApp) afterApp();
    if (sandbox) sandbox->stop(std::chrono::seconds(30));
    // Both logs live in the scratch folder, so they must be printed before its removal below.
    if (HasFailure()) {
        if (app) std::cerr << "--- kestrova log ---\n" << app->logTail() << "\n";
        if (sandbox) std::cerr << "--- sandbox log ---\n" << sandbox->logTail() << "\n";
    }
    if (!temporary.empty()) kestrova::test::removeDirectoryTree(temporary);
}

std::string SandboxFixture::stateDirectory() const
{
    // A fixed path in the build tree, shared by consecutive runs, so the run-record and ready mark
    // of a killed run are still found by the next one.
    return std::string(KESTROVA_TEST_BINARY_DIR) + "/tests/sandbox/sandbox-state";
}

bool SandboxFixture::startSandbox(const std::vector<std::string>& arguments)
{
    // A sandbox killed earlier in the test leaves its ready mark: wait for this one's own.
    ::unlink((stateDirectory() + "/ready").c_str());
    // The caller's arguments follow the state directory; the default {"--no-auto"} gives
    // "<sandbox> --state-dir <dir> --no-auto".
    std::vector<std::string> argv = {KESTROVA_SANDBOX_BINARY, "--state-dir", stateDirectory()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    sandbox = std::make_unique<ChildProcess>();
    std::string error;
    if (!sandbox->start(argv, {}, temporary + "/sandbox.log", error)) {
        ADD_FAILURE() << error;
        return false;
    }
    // Polls every 100 ms for up to 90 s; a sandbox that exits during start fails at once instead
    // of waiting out the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!sandbox->running()) {
            ADD_FAILURE() << "the sandbox ended at start";
            return false;
        }
        // Ready only when this run's mark exists and the dashboard's state parses.
        if (::access((stateDirectory() + "/ready").c_str(), F_OK) == 0 && state()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the sandbox did not get ready";
    return false;
}

bool SandboxFixture::launchApp(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment)
{
    // Assigning a new ChildProcess drops any earlier one held in app.
    app = std::make_unique<ChildProcess>();
    std::string error;
    if (!app->start(argv, environment, temporary + "/kestrova.log", error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

// Gives nullopt for no connection, a non-200 status or an unparsable body, so a dashboard not yet
// answering just reads as "condition not met" in waitForState.
std::optional<JsonValue> SandboxFixture::state() const
{
    auto client = dashboard();
    const auto response = client.Get("/api/state");
    JsonValue value;
    if (!response || response->status != 200 || !parseJson(response->body, value)) return std::nullopt;
    return value;
}

// Posts an empty form body; status is -1 when no response came at all.
std::string SandboxFixture::post(const std::string& pathAndQuery, int* status) const
{
    auto client = dashboard();
    const auto response = client.Post(pathAndQuery.c_str(), "", "application/x-www-form-urlencoded");
    if (status != nullptr) *status = response ? response->status : -1;
    return response ? response->body : std::string();
}

// Checks the condition before checking the deadline, so even a zero timeout gets one try. Polls
// every 250 ms; a 120 s timeout allows about 480 tries.
bool SandboxFixture::waitForState(const std::function<bool(const JsonValue&)>& condition,
                                  std::chrono::seconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto current = state();
        if (current && condition(*current)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// Linear scan of the named list for the first item whose field text equals value; nullptr when the
// list or a match is missing. Numbers compare by their text, so receipt ids are passed as strings.
const JsonValue* findById(const JsonValue& state, const std::string& list, const std::string& key,
                          const std::string& value)
{
    const JsonValue* items = state.member(list);
    if (items == nullptr) return nullptr;
    for (const JsonValue& item : items->items) {
        const JsonValue* field = item.member(key);
        if (field != nullptr && field->text == value) return &item;
    }
    return nullptr;
}

// A missing array reads as an empty list, so callers can compare against {} without a null check.
std::vector<std::string> strings(const JsonValue* array)
{
    std::vector<std::string> out;
    if (array == nullptr) return out;
    for (const JsonValue& item : array->items) out.push_back(item.text);
    return out;
}

// Sums the "count" fields of every entry for the printer, so entries counting 1 and 2 for P1 give
// 3. Entries without a count are skipped; a count that is not a number makes std::stoul throw.
std::size_t registrationCount(const JsonValue& state, const std::string& printerId)
{
    std::size_t count = 0;
    const JsonValue* registrations = state.member("registrations");
    if (registrations == nullptr) return 0;
    for (const JsonValue& r : registrations->items) {
        if (jsonStringMember(r, "printer_id") == printerId && r.member("count") != nullptr) {
            count += std::stoul(r.member("count")->text);
        }
    }
    return count;
}

// Returns whatever bytes base64Decode wrote; its result is not checked.
std::string decodeBase64(const std::string& text)
{
    std::string bytes;
    base64Decode(text, bytes);
    return bytes;
}

}  // namespace kestrova::sandbox::test
