// The main job end to end: the real kestrova against the sandbox (the Qt program headless in
// a home of its own, or the Windows edition's kestrova.exe under Wine). Orders raised for both printers must reach the raw TCP printer and the printer
// behind the CUPS queue byte for byte, each job reported "received", "data_fetched" and
// "printed" in that order; after a restart of the program nothing is printed twice, not
// even when the platform sends the old notifications again.

#include <gtest/gtest.h>

#include <algorithm>

#include "sandbox_fixture.h"

namespace kestrova::sandbox::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kPrinted = {"received", "data_fetched", "printed"};

class SandboxEndToEnd : public SandboxFixture {
protected:
    // Raises one order for the printer through the dashboard's JSON API; its job id.
    std::string raise(const std::string& printerId)
    {
        int status = 0;
        const std::string body = post("/api/orders?printer_id=" + printerId, &status);
        JsonValue answer;
        EXPECT_EQ(status, 200) << body;
        if (status != 200 || !parseJson(body, answer) || answer.member("jobs") == nullptr ||
            answer.member("jobs")->items.size() != 1) {
            ADD_FAILURE() << "no job raised for " << printerId << ": " << body;
            return {};
        }
        return jsonStringMember(answer.member("jobs")->items[0], "job_id");
    }

    bool waitPrinted(const std::vector<std::string>& jobIds)
    {
        return waitForState(
            [&](const JsonValue& s) {
                for (const std::string& id : jobIds) {
                    const JsonValue* job = findById(s, "jobs", "job_id", id);
                    if (job == nullptr) return false;
                    const auto statuses = strings(job->member("statuses"));
                    if (std::find(statuses.begin(), statuses.end(), "printed") == statuses.end()) return false;
                    if (strings(job->member("receipts")).empty()) return false;
                }
                return true;
            },
            120s);
    }

    // The job was reported exactly received, data_fetched, printed, with no error, and reached
    // the expected virtual printer once, byte for byte as the platform served it.
    void expectPrintedOnce(const JsonValue& s, const std::string& jobId, const std::string& printerId)
    {
        SCOPED_TRACE(jobId);
        const JsonValue* job = findById(s, "jobs", "job_id", jobId);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(jsonStringMember(*job, "printer_id"), printerId);
        EXPECT_EQ(strings(job->member("statuses")), kPrinted);
        EXPECT_EQ(strings(job->member("errors")), std::vector<std::string>{});
        const JsonValue* receipts = job->member("receipts");
        ASSERT_NE(receipts, nullptr);
        ASSERT_EQ(receipts->items.size(), 1u) << "printed more than once, or not at all";
        const JsonValue* receipt = findById(s, "receipts", "id", receipts->items[0].text);
        ASSERT_NE(receipt, nullptr);
        EXPECT_EQ(jsonStringMember(*receipt, "printer_id"), printerId);
        const std::string served = decodeBase64(jsonStringMember(*job, "receipt_base64"));
        const std::string received = decodeBase64(jsonStringMember(*receipt, "base64"));
        EXPECT_FALSE(served.empty());
        EXPECT_EQ(received, served);
        EXPECT_NE(received.find(jobId), std::string::npos) << "the receipt is not this job's";
    }

    static std::size_t receiptsOn(const JsonValue& s, const std::string& printerId)
    {
        std::size_t count = 0;
        for (const JsonValue& r : s.member("receipts")->items) count += jsonStringMember(r, "printer_id") == printerId;
        return count;
    }
};

TEST_F(SandboxEndToEnd, PrintsEveryReceiptOnceOnBothPrintersAcrossARestart)
{
    ASSERT_TRUE(startSandbox({"--no-auto"}));
    ASSERT_TRUE(prepareApp());
    ASSERT_TRUE(startApp());

    // The program registers its device and both saved printers at start.
    ASSERT_TRUE(waitForState(
        [](const JsonValue& s) { return registrationCount(s, "P1") > 0 && registrationCount(s, "P2") > 0; }, 120s))
        << "kestrova did not register both printers";

    const std::string first = raise("P1");
    const std::string second = raise("P2");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(waitPrinted({first, second})) << "the first orders were not printed";
    {
        const auto s = state();
        ASSERT_TRUE(s);
        expectPrintedOnce(*s, first, "P1");
        expectPrintedOnce(*s, second, "P2");
        EXPECT_EQ(s->member("receipts")->items.size(), 2u);
    }

    // Restart: the new process registers again, then prints new orders...
    const std::size_t registrationsBefore = registrationCount(*state(), "P1");
    ASSERT_TRUE(stopApp());
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitForState([&](const JsonValue& s) { return registrationCount(s, "P1") > registrationsBefore; },
                             120s))
        << "the restarted kestrova did not register again";
    const std::string third = raise("P1");
    const std::string fourth = raise("P2");
    ASSERT_TRUE(waitPrinted({third, fourth})) << "the orders after the restart were not printed";

    // ...while the platform's repeated notifications of the printed jobs print nothing. The
    // program handles notifications in arrival order, so once the order raised after them is
    // printed, the repeats have been handled too.
    int status = 0;
    post("/api/jobs/resend?job_id=" + first, &status);
    EXPECT_EQ(status, 200);
    post("/api/jobs/resend?job_id=" + second, &status);
    EXPECT_EQ(status, 200);
    const std::string fifth = raise("P1");
    ASSERT_TRUE(waitPrinted({fifth}));

    const auto s = state();
    ASSERT_TRUE(s);
    expectPrintedOnce(*s, first, "P1");
    expectPrintedOnce(*s, second, "P2");
    expectPrintedOnce(*s, third, "P1");
    expectPrintedOnce(*s, fourth, "P2");
    expectPrintedOnce(*s, fifth, "P1");
    EXPECT_EQ(receiptsOn(*s, "P1"), 3u);
    EXPECT_EQ(receiptsOn(*s, "P2"), 2u);
    EXPECT_EQ(s->member("receipts")->items.size(), 5u);
}

}  // namespace
}  // namespace kestrova::sandbox::test
