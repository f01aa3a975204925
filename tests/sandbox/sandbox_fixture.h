#pragma once
// Runs the real kestrova-sandbox (and, for the end-to-end tests, the real kestrova: the Qt
// program, or the Windows edition's kestrova.exe under Wine) as the user would, on the
// sandbox's fixed loopback ports: every test here is SERIAL and fails clearly when those
// ports are taken (by a running scripts/run, say). The sandbox keeps its run files
// in one directory of the build tree, so that a test run that was killed is cleaned up by the
// next one exactly as a killed scripts/run is.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "service/json.h"

namespace kestrova::sandbox::test {

class SandboxFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the sandbox (arguments after --state-dir) and waits until its dashboard answers.
    bool startSandbox(const std::vector<std::string>& arguments = {"--no-auto"});
    // The program under test with the two demo printers, made ready in this test's scratch
    // folder, then started and stopped (one file per program: app_under_test_qt.cpp,
    // app_under_test_wine.cpp).
    bool prepareApp();
    bool startApp();
    bool stopApp();

    // GET /api/state, parsed; nullopt when the dashboard does not answer.
    std::optional<JsonValue> state() const;
    // POST to the dashboard; the response body (empty on failure) and its status.
    std::string post(const std::string& pathAndQuery, int* status = nullptr) const;
    // Polls `condition` on the state until it holds or the timeout passes.
    bool waitForState(const std::function<bool(const JsonValue&)>& condition, std::chrono::seconds timeout) const;

    std::string stateDirectory() const;
    const std::string& scratch() const { return temporary; }

    std::unique_ptr<ChildProcess> sandbox;
    std::unique_ptr<ChildProcess> app;

    // Starts the program under test with these variables over this process's own; its output
    // goes to kestrova.log in the scratch folder.
    bool launchApp(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment);
    // How long a stop waits after SIGTERM before it kills the program.
    std::chrono::milliseconds appStopGrace = std::chrono::seconds(20);
    // Run once the program has stopped at the end of the test: removes what prepareApp left
    // outside the scratch folder.
    std::function<void()> afterApp;

private:
    std::string temporary;
};

// --- Reading the state ---------------------------------------------------------------------
const JsonValue* findById(const JsonValue& state, const std::string& list, const std::string& key,
                          const std::string& value);
std::vector<std::string> strings(const JsonValue* array);
std::size_t registrationCount(const JsonValue& state, const std::string& printerId);
std::string decodeBase64(const std::string& text);

}  // namespace kestrova::sandbox::test
