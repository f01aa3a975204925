// Printer configuration: the printer id rule, validation in its order, replacing by id,
// and removal. Rollbacks on failed saves are in state_file_test.cpp.

#include "service_test_support.h"

namespace kestrova::test {
namespace {

using Access = PrinterServiceTestAccess;

class ServicePrinterConfigTest : public ServiceCoreTest {};

TEST(ServicePrinterIdFromApiKey, FollowsThePipeRule)
{
    // Each key must yield the text between its first and second pipe, or everything after the
    // first pipe when there is no second one; no pipe, or nothing in that field, yields an empty
    // id. So "A||C" gives "" and "A|B|" gives "B", and the multi-byte field in the last case comes
    // back byte for byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A|B|C", "B"},   {"|B", "B"},     {"A|B", "B"},  {"A||C", ""}, {"AB", ""},
        {"A|", ""},       {"", ""},        {"|", ""},     {"||", ""},   {"A|B|", "B"},
        {"A|\xc3\xa9|C", "\xc3\xa9"},
    };
    for (const auto& [key, id] : cases) {
        // Streaming the key into the assertion names the failing case.
        EXPECT_EQ(PrinterService::printerIdFromApiKey(key), id) << key;
    }
}

TEST_F(ServicePrinterConfigTest, ValidationOrderAndMessages)
{
    const std::string kNoId = "The Print API key must contain a non-empty printer id in its second pipe-delimited field.";
    const std::string kCopies = "The copy count must be between 1 and 99.";
    const std::string kShared = "A Windows shared printer name is required.";
    const std::string kNetwork = "A network printer host and valid TCP port are required.";

    auto shared = [](const std::string& host, const std::u16string& name) {
        PrinterConfig c;
        // Every shared case uses this key, so each accepted one lands on printer id S.
        c.apiKey = "k|S";
        c.transport = PrinterTransport::Shared;
        c.host = host;
        c.sharedName = name;
        return c;
    };
    auto withCopies = [](PrinterConfig c, std::int32_t copies) {
        c.copies = copies;
        return c;
    };
    // Casts any integer to PrinterTransport and empties the host, so value 7 shows that neither
    // the shared-name check nor the host-and-port check applies outside the two named transports.
    auto withTransport = [](PrinterConfig c, std::int32_t value) {
        c.transport = static_cast<PrinterTransport>(value);
        c.host.clear();
        return c;
    };

    struct Case {
        const char* name;
        PrinterConfig config;
        std::string error;  // empty: accepted
    };
    // The first case breaks the key, copies, host and port at once and gets only the id error, and
    // the third pairs copies 0 with an empty host and gets the copies error; this pins the order
    // as printer id, then copy count, then the transport's own check.
    const std::vector<Case> cases = {
        {"no printer id, even with every other field wrong", withCopies(networkPrinter("nokey", "", 0), 0), kNoId},
        {"empty second field", networkPrinter("a||c"), kNoId},
        {"copies 0 before the transport check", withCopies(networkPrinter("k|N", "", 0), 0), kCopies},
        {"copies 100", withCopies(networkPrinter("k|N"), 100), kCopies},
        {"copies 1", withCopies(networkPrinter("k|N"), 1), ""},
        {"copies 99", withCopies(networkPrinter("k|N"), 99), ""},
        {"shared printer with a host but no name", shared("host", u""), kShared},
        {"shared printer without a host", shared("", u"Queue"), ""},
        {"network printer without a host", networkPrinter("k|N", ""), kNetwork},
        {"network printer on port 0", networkPrinter("k|N", "host", 0), kNetwork},
        {"another transport value passes the transport check", withTransport(networkPrinter("k|X"), 7), ""},
    };

    PrinterService service(unreachableDeployment(), sleepyIntervals());
    // Without a state file path configurePrinter refuses even a valid config, as the next test
    // shows.
    attach(service);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(service.configurePrinter(c.config, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    // A config with an existing id replaces it: copies 1 and copies 99 both land on N, so four
    // accepted cases leave three ids.
    EXPECT_EQ(service.printerIds(), (std::vector<std::string>{"N", "S", "X"}));
}

TEST_F(ServicePrinterConfigTest, RefusedBeforeStartEvenWhenValid)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    std::string error;
    EXPECT_FALSE(service.configurePrinter(networkPrinter("k|B"), error));
    EXPECT_EQ(error, "Start the printer service before configuring printers.");
    EXPECT_TRUE(service.printerIds().empty());
    EXPECT_FALSE(fs::exists(statePath));
}

TEST_F(ServicePrinterConfigTest, SameIdReplacesAndRemovalKeepsTheLedger)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    attach(service);
    Access access(service);
    std::string error;
    ASSERT_TRUE(service.configurePrinter(networkPrinter("A|B|C", "first", 9100, 1), error)) << error;
    const std::uint64_t generation = access.configGeneration();
    // Reset so the checks below show that the replacing call sets the flag again.
    access.printersChanged() = false;

    // Only the id field "B" matches the first key; every other field differs, and the checks below
    // show the mapping is replaced whole, not merged.
    PrinterConfig other;
    other.name = "Kitchen";
    other.apiKey = "Z|B";
    other.transport = PrinterTransport::Shared;
    other.sharedName = u"Queue";
    other.copies = 3;
    ASSERT_TRUE(service.configurePrinter(other, error)) << error;
    EXPECT_EQ(service.printerIds(), std::vector<std::string>{"B"});
    const PrinterMapping& b = access.printers()["B"];
    EXPECT_EQ(b.name, "Kitchen");
    EXPECT_EQ(b.apiKey, "Z|B");
    EXPECT_EQ(b.transport, PrinterTransport::Shared);
    EXPECT_EQ(b.sharedName, u"Queue");
    EXPECT_EQ(b.copies, 3);
    EXPECT_EQ(b.id, "B");
    EXPECT_EQ(access.configGeneration(), generation + 1);
    EXPECT_TRUE(access.printersChanged());
    EXPECT_NE(stateJson().find("\"apiKey\":\"Z|B\",\"transport\":\"shared\""), std::string::npos);

    {
        // Ledger entries go in directly under the service mutex, including a pending job for
        // printer B, to show that removal leaves them in place.
        std::lock_guard lock(access.mutex());
        access.pendingJobs()["j"] = PendingJob{"B", "o", JobStage::Ready, ""};
        access.completedJobOrder().push_back("done");
        access.completedJobs().insert("done");
    }
    access.printersChanged() = false;
    ASSERT_TRUE(service.removePrinter("B", error)) << error;
    EXPECT_TRUE(service.printerIds().empty());
    EXPECT_EQ(access.configGeneration(), generation + 2);
    EXPECT_TRUE(access.printersChanged());
    const std::string saved = stateJson();
    // The printer list is empty, yet the completed id and the removed printer's pending job are
    // still saved.
    EXPECT_NE(saved.find("\"printers\":[],\"completedJobs\":[\"done\"],\"pendingJobs\":[{\"jobId\":\"j\""),
              std::string::npos);
}

}  // namespace
}  // namespace kestrova::test
