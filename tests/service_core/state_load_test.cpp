// Loading the state file: every rule of the loader as one table of files and outcomes.

#include <optional>

#include "service_test_support.h"

namespace kestrova::test {
namespace {

using Access = PrinterServiceTestAccess;

class ServiceStateLoadTest : public ServiceCoreTest {};

// Builds a state document whose ledger holds count entries, job-0 upward, all for printer P1,
// order o and stage fetch. For count 2 it yields {"pendingJobs":[A,B]}, where A and B are the
// ledgerEntry text of job-0 and job-1; count 0 gives an empty array.
std::string ledger(std::size_t count)
{
    std::string entries;
    for (std::size_t i = 0; i < count; ++i) {
        entries += (i ? "," : "") + ledgerEntry("job-" + std::to_string(i), "P1", "o", "fetch");
    }
    return "{\"pendingJobs\":[" + entries + "]}";
}

// Builds completed ids c-0 to c-(count-1), oldest first, then a pendingJobs array holding the
// pending text as given. For count 2 and no pending text the result is
// {"completedJobs":["c-0","c-1"],"pendingJobs":[]}.
std::string completedIds(std::size_t count, const std::string& pending = "")
{
    std::string ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids += (i ? ",\"c-" : "\"c-") + std::to_string(i) + "\"";
    }
    return "{\"completedJobs\":[" + ids + "],\"pendingJobs\":[" + pending + "]}";
}

// Makes one network printer object with name n and host h. extra is pasted in raw after the host,
// so it must begin with a comma, as in ,"copies":0.
std::string printerElement(const std::string& id, const std::string& apiKey, const std::string& extra = "")
{
    return "{\"id\":\"" + id + "\",\"name\":\"n\",\"apiKey\":\"" + apiKey + "\",\"transport\":\"network\"," +
           "\"host\":\"h\"" + extra + "}";
}

// Expected here for every failure that happens before JSON is read: an empty file, one over 16
// MiB, bytes that are not a protected blob, and a blob made with another key.
const char kDecrypt[] = "Printer settings could not be decrypted on this Windows account.";
// Expected once the bytes decrypt but do not form a JSON object.
const char kInvalid[] = "The protected printer settings file is invalid.";
const char kUnknownStage[] = "The durable pending-job ledger contains an unknown recovery state.";
const char kBadRecord[] = "The durable pending-job ledger contains an invalid recovery record.";

// One row of the table. file yields the bytes to place at the state path. ok and error are the
// exact return value and error text expected from loadState, with empty text on success. check,
// when not null, inspects the loaded state.
struct LoadCase {
    const char* name;
    std::function<std::optional<std::string>(const fs::path& root)> file;  // raw bytes; nullopt = no file
    bool ok;
    std::string error;
    std::function<void(Access&)> check;
};

// protect runs only when the returned callable is called inside the loop, so it uses whichever
// protection key file is current at that moment.
std::function<std::optional<std::string>(const fs::path&)> json(std::string text)
{
    return [text](const fs::path&) { return std::optional<std::string>(protect(text)); };
}

// Writes the bytes unprotected, for cases that must fail before any JSON is read.
std::function<std::optional<std::string>(const fs::path&)> raw(std::string bytes)
{
    return [bytes](const fs::path&) { return std::optional<std::string>(bytes); };
}

TEST_F(ServiceStateLoadTest, LoadRules)
{
    const std::vector<LoadCase> cases = {
        {"missing file starts empty without a generation change",
         [](const fs::path&) { return std::optional<std::string>(); }, true, "",
         [](Access& a) {
             // A missing file is a successful load of nothing: no printers, generation still 0 and
             // no change flag, unlike the empty object case below.
             EXPECT_TRUE(a.printers().empty());
             EXPECT_EQ(a.configGeneration(), 0u);
             EXPECT_FALSE(a.printersChanged());
         }},
        {"zero-length file", raw(""), false, kDecrypt, nullptr},
        {"file over 16 MiB", raw(std::string(16u * 1024u * 1024u + 1u, 'x')), false, kDecrypt, nullptr},
        {"bytes that are no protected blob", raw("{\"deviceToken\":\"t\"}"), false, kDecrypt, nullptr},
        {"blob of another user's key",
         [](const fs::path& root) {
             // Protects the blob with a different key file, then switches back before returning,
             // so the loader reads with the usual protection.key and cannot decrypt it.
             setProtectionKeyFile((root / "other-user.key").string());
             std::string blob = protect("{}");
             setProtectionKeyFile((root / "protection.key").string());
             return std::optional<std::string>(blob);
         },
         false, kDecrypt, nullptr},
        {"text that is not JSON", json("{\"deviceToken\":"), false, kInvalid, nullptr},
        {"top level is an array", json("[]"), false, kInvalid, nullptr},
        {"empty object marks the printers changed", json("{}"), true, "",
         [](Access& a) {
             // Any decrypted object counts as a load, even one with no fields: the generation
             // moves from 0 to 1.
             EXPECT_EQ(a.configGeneration(), 1u);
             EXPECT_TRUE(a.printersChanged());
         }},
        {"credentials and a shared printer",
         json("{\"deviceToken\":\"tok\",\"deviceAuth\":5,\"printers\":[{\"id\":\"P1\",\"name\":\"Bar\","
              "\"apiKey\":\"a|P1|c\",\"transport\":\"shared\",\"host\":\"h\",\"port\":9101,"
              "\"sharedName\":\"K\xc3\xbc" "che\",\"copies\":3}]}"),
         true, "",
         [](Access& a) {
             EXPECT_EQ(a.deviceToken(), "tok");
             // deviceAuth was the number 5 rather than a string, so it stays empty, while the
             // token is still taken and the load succeeds.
             EXPECT_EQ(a.deviceAuth(), "");
             ASSERT_EQ(a.printers().count("P1"), 1u);
             const PrinterMapping& m = a.printers()["P1"];
             EXPECT_EQ(m.name, "Bar");
             EXPECT_EQ(m.transport, PrinterTransport::Shared);
             EXPECT_EQ(m.port, 9101);
             // The file held ü as the UTF-8 bytes \xc3\xbc, closed as their own literal because
             // the c of che would otherwise extend the hex escape; the mapping holds the name as
             // UTF-16.
             EXPECT_EQ(m.sharedName, u"K\u00fcche");
             EXPECT_EQ(m.copies, 3);
             EXPECT_EQ(m.id, "P1");
         }},
        {"printer whose id differs from its key is dropped",
         json("{\"printers\":[" + printerElement("P1", "a|P2") + "," + printerElement("", "a|") + "," +
              printerElement("P3", "P3") + "," + printerElement("P4", "|P4") + "]}"),
         true, "",
         [](Access& a) {
             // Only P4 survives: P1's key names P2, the empty id is dropped, and P3's key has no |
             // at all. A key with nothing before the | is accepted. Dropped printers do not fail
             // the load.
             ASSERT_EQ(a.printers().size(), 1u);
             EXPECT_EQ(a.printers().count("P4"), 1u);
         }},
        {"copies clamped, a port that is no number ignored",
         json("{\"printers\":[" + printerElement("A", "k|A", ",\"copies\":250") + "," +
              printerElement("B", "k|B", ",\"copies\":0") + "," + printerElement("C", "k|C", ",\"copies\":-3") +
              "," + printerElement("D", "k|D", ",\"port\":\"9101\",\"copies\":\"7\"") + "," +
              printerElement("E", "k|E", ",\"port\":65535,\"copies\":99") + "]}"),
         true, "",
         [](Access& a) {
             // Copies are held in 1 to 99: 250 becomes 99, while 0 and -3 become 1. D gives port
             // and copies as strings, so both fall back to 9100 and 1.
             EXPECT_EQ(a.printers()["A"].copies, 99);
             EXPECT_EQ(a.printers()["B"].copies, 1);
             EXPECT_EQ(a.printers()["C"].copies, 1);
             EXPECT_EQ(a.printers()["D"].port, 9100);
             EXPECT_EQ(a.printers()["D"].copies, 1);
             EXPECT_EQ(a.printers()["E"].port, 65535);
             EXPECT_EQ(a.printers()["E"].copies, 99);
         }},
        {"port or copies that is no base-10 integer skips that printer",
         json("{\"printers\":[" + printerElement("A", "k|A", ",\"port\":91.5") + "," +
              printerElement("B", "k|B", ",\"copies\":-") + "," + printerElement("C", "k|C", ",\"copies\":1e2") +
              "," + printerElement("D", "k|D", ",\"port\":+9101,\"copies\":02") + "]}"),
         true, "",
         [](Access& a) {
             // A fraction, a lone minus and an exponent each skip the whole printer, unlike the
             // string values above, which only fall back to defaults. A leading plus and a leading
             // zero still read as 9101 and 2.
             ASSERT_EQ(a.printers().size(), 1u);
             EXPECT_EQ(a.printers()["D"].port, 9101);
             EXPECT_EQ(a.printers()["D"].copies, 2);
         }},
        {"transport \"Shared\" loads as network",
         json("{\"printers\":[{\"id\":\"P\",\"apiKey\":\"k|P\",\"transport\":\"Shared\"}]}"), true, "",
         [](Access& a) { EXPECT_EQ(a.printers()["P"].transport, PrinterTransport::Network); }},
        {"delivery_started becomes uncertain with the stopped-after-delivery message",
         json("{\"pendingJobs\":[" + ledgerEntry("j1", "P", "o1", "delivery_started", "old error") + "," +
              ledgerEntry("j2", "P", "o2", "ready", "kept") + "," + ledgerEntry("j3", "P", "o3", "uncertain", "u") +
              "," + ledgerEntry("j4", "P", "o4", "fetch") + "]}"),
         true, "",
         [](Access& a) {
             // Of these four stages only delivery_started is rewritten: it becomes uncertain and
             // its old error is replaced. ready keeps its error text.
             EXPECT_EQ(a.pendingJobs()["j1"].stage, JobStage::Uncertain);
             EXPECT_EQ(a.pendingJobs()["j1"].error, kStoppedAfterDelivery);
             EXPECT_EQ(a.pendingJobs()["j2"].stage, JobStage::Ready);
             EXPECT_EQ(a.pendingJobs()["j2"].error, "kept");
             EXPECT_EQ(a.pendingJobs()["j3"].stage, JobStage::Uncertain);
             EXPECT_EQ(a.pendingJobs()["j4"].stage, JobStage::Fetch);
             EXPECT_EQ(a.pendingJobs()["j4"].orderId, "o4");
         }},
        {"completed id that is also pending is dropped and not saved again",
         json("{\"completedJobs\":[\"j1\"],\"pendingJobs\":[" + ledgerEntry("j1", "P", "o", "fetch") + "," +
              ledgerEntry("j2", "P", "o", "fetch") + "]}"),
         true, "",
         [](Access& a) {
             // The completed list wins: j1 leaves the pending ledger, and buildStateJson no longer
             // writes it, so the next save cannot bring it back.
             EXPECT_EQ(a.pendingJobs().count("j1"), 0u);
             EXPECT_EQ(a.pendingJobs().count("j2"), 1u);
             EXPECT_EQ(a.buildStateJson().find("\"jobId\":\"j1\""), std::string::npos);
         }},
        {"exactly 1000 ledger entries load", json(ledger(1000)), true, "",
         [](Access& a) { EXPECT_EQ(a.pendingJobs().size(), 1000u); }},
        {"1001 ledger entries fail", json(ledger(1001)), false,
         "The durable pending-job ledger exceeds its supported limit; it was not loaded to avoid dropping recovery "
         "records.",
         nullptr},
        {"unknown stage", json("{\"pendingJobs\":[" + ledgerEntry("j", "P", "o", "printed") + "]}"), false,
         kUnknownStage, nullptr},
        {"stage text is case-sensitive", json("{\"pendingJobs\":[" + ledgerEntry("j", "P", "o", "Ready") + "]}"),
         false, kUnknownStage, nullptr},
        {"stage that is no string",
         json("{\"pendingJobs\":[{\"jobId\":\"j\",\"printerId\":\"P\",\"orderId\":\"o\",\"stage\":1}]}"), false,
         kUnknownStage, nullptr},
        {"empty job id", json("{\"pendingJobs\":[" + ledgerEntry("", "P", "o", "fetch") + "]}"), false, kBadRecord,
         nullptr},
        {"empty printer id", json("{\"pendingJobs\":[" + ledgerEntry("j", "", "o", "fetch") + "]}"), false,
         kBadRecord, nullptr},
        {"empty order id", json("{\"pendingJobs\":[" + ledgerEntry("j", "P", "", "ready") + "]}"), false, kBadRecord,
         nullptr},
        {"duplicate job ids",
         json("{\"pendingJobs\":[" + ledgerEntry("j", "P", "o", "fetch") + "," + ledgerEntry("j", "P", "o", "ready") +
              "]}"),
         false, "The durable pending-job ledger contains duplicate job identifiers.", nullptr},
        {"ledger that is no array", json("{\"pendingJobs\":{}}"), false,
         "The durable pending-job ledger has an invalid format.", nullptr},
        {"ledger that is null", json("{\"pendingJobs\":null}"), false,
         "The durable pending-job ledger has an invalid format.", nullptr},
        {"completed ids: non-strings and empty ones skipped, a repeat kept once",
         json("{\"completedJobs\":[\"a\",1,\"\",null,\"b\",\"a\"]}"), true, "",
         [](Access& a) {
             // Order follows first appearance, so the trailing repeat of a does not move it behind
             // b. The number, the empty string and null are passed over without failing the load.
             EXPECT_EQ(a.completedJobOrder(), (std::list<std::string>{"a", "b"}));
             EXPECT_EQ(a.completedJobs(), (std::set<std::string>{"a", "b"}));
         }},
        {"10,001 completed ids keep the newest 10,000", json(completedIds(10'001)), true, "",
         [](Access& a) {
             // The file lists c-0 to c-10000, oldest first. The cap keeps the last 10,000, so c-0
             // alone is gone from both the order list and the set.
             EXPECT_EQ(a.completedJobOrder().size(), 10'000u);
             EXPECT_EQ(a.completedJobs().size(), 10'000u);
             EXPECT_EQ(a.completedJobOrder().front(), "c-1");
             EXPECT_EQ(a.completedJobOrder().back(), "c-10000");
             EXPECT_EQ(a.completedJobs().count("c-0"), 0u);
         }},
        {"a pending job among the trimmed completed ids is still dropped",
         json(completedIds(10'001, ledgerEntry("c-0", "P", "o", "fetch"))), true, "",
         [](Access& a) { EXPECT_TRUE(a.pendingJobs().empty()); }},
    };

    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows binds blobs to the account the suite runs as; a second account cannot be
        // played there, so that case is the Linux edition's.
        if (KESTROVA_EDITION_WINDOWS && std::string(c.name) == "blob of another user's key") continue;
        std::error_code ignored;
        // The error_code overload of remove reports instead of throwing, and an already absent
        // file is not an error for it.
        fs::remove(statePath, ignored);
        PrinterService service(unreachableDeployment(), sleepyIntervals());
        attach(service);
        // The file callable runs only here, after attach. A nullopt writes nothing, which is how
        // the missing-file case is made.
        if (auto bytes = c.file(root)) {
            writeBytes(statePath, *bytes);
        }
        Access access(service);
        std::string error;
        // Both the return value and the exact error text are compared, so a successful load must
        // also leave error empty.
        EXPECT_EQ(access.loadState(error), c.ok);
        EXPECT_EQ(error, c.error);
        if (c.check) {
            c.check(access);
        }
    }
}

// attach is never called here, so the service has no state path. The load reports failure yet
// leaves the error text empty.
TEST_F(ServiceStateLoadTest, LoadWithoutStatePathFailsSilently)
{
    PrinterService service(unreachableDeployment(), sleepyIntervals());
    Access access(service);
    std::string error;
    EXPECT_FALSE(access.loadState(error));
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace kestrova::test
