// An unreachable printer is paused so that it cannot hold the one worker, and with it every
// other printer's receipts: its jobs fail at once, exactly as a failed attempt leaves them,
// until the pause is over, its settings change or a test print reached a printer.

#include <chrono>
#include <functional>

#include "delivery_harness.h"
#include "delivery_messages.h"
#include "platform/atomic_file.h"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kCounterId[] = "P2";
constexpr char kCounterKey[] = "brasslane|P2|c0de";

class UnreachablePrinterTest : public DeliveryHarness {
protected:
    void SetUp() override
    {
        intervals.deliveryPause1 = 1ms;
        intervals.deliveryPause2 = 1ms;
        DeliveryHarness::SetUp();
        if (HasFatalFailure()) return;
        useTestClock();
        counter = std::make_unique<VirtualPrinter>();
        ASSERT_TRUE(counter->ok()) << counter->error();
        PrinterConfig config;
        config.name = "Front counter";
        config.apiKey = kCounterKey;
        config.host = "127.0.0.1";
        config.port = counter->port();
        std::string error;
        ASSERT_TRUE(service->configurePrinter(config, error)) << error;
        ASSERT_TRUE(printer->setRefusing(true));
        for (const char* order : {"O1", "O2", "O3", "Q1"}) platform->putReceipt(order, receiptFor(order));
    }

    void TearDown() override
    {
        DeliveryHarness::TearDown();
        counter.reset();
    }

    // The service's back-off reads this clock; only the test thread moves it.
    void useTestClock()
    {
        Access::setBackoffClock(*service, [this] { return now; });
    }

    // Whether handing the notification over made the service try the job: a tried job fetches
    // its receipt, a paused one does not.
    bool triedOn(const std::string& payload)
    {
        const std::size_t before = fetches();
        Access::accept(*service, payload);
        return fetches() > before;
    }

    std::size_t fetches() const
    {
        std::size_t count = 0;
        for (const std::string& line : platformLog()) count += line.rfind("fetch ", 0) == 0 ? 1 : 0;
        return count;
    }

    Clock::time_point now = Clock::now();
    std::unique_ptr<VirtualPrinter> counter;
};

TEST_F(UnreachablePrinterTest, PausedPrinterFailsAtOnceAndDoesNotHoldTheOthers)
{
    Access::accept(*service, notification("J1", "O1"));
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_EQ(reports->results()[0].message, kCannotConnect);

    // The printer listens again, but its pause is not over: the next job is not even tried.
    ASSERT_TRUE(printer->setRefusing(false));
    const std::size_t callsBefore = platformLog().size();
    Access::accept(*service, notification("J2", "O2"));
    Access::accept(*service, notification("K1", "Q1", kCounterId));

    const auto results = reports->results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].jobId, "J2");
    EXPECT_EQ(results[1].printerId, kPrinterId);
    EXPECT_FALSE(results[1].printed);
    EXPECT_EQ(results[1].message, kCannotConnect);
    EXPECT_EQ(results[2].jobId, "K1");
    EXPECT_TRUE(results[2].printed);
    const auto log = platformLog();
    ASSERT_GE(log.size(), callsBefore + 2);
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(callsBefore),
                                       log.begin() + static_cast<std::ptrdiff_t>(callsBefore) + 2),
              (std::vector<std::string>{"status J2 received", "error J2 " + kCannotConnect}));
    EXPECT_EQ(printer->connectionCount(), 0u);
    EXPECT_EQ(counter->allBytes(), receiptFor("Q1"));

    // Left exactly where a failed attempt leaves a job, in memory and on disk.
    EXPECT_EQ(entry("J2").stage, JobStage::Ready);
    EXPECT_EQ(entry("J2").error, kCannotConnect);
    EXPECT_EQ(diskLedger().stageOf("J2"), "ready");
    EXPECT_EQ(diskLedger().pending["J2"].error, kCannotConnect);
    EXPECT_TRUE(Access::activeJobs(*service).empty());

    // The pause is not stored: after a restart the job is tried, and prints.
    replaceService();
    Access::deliver(*service, "J2");
    ASSERT_EQ(reports->results().size(), 1u);
    EXPECT_TRUE(reports->results()[0].printed);
    EXPECT_EQ(printer->allBytes(), receiptFor("O2"));
}

TEST_F(UnreachablePrinterTest, PauseDoublesWhileThePrinterStaysUnreachable)
{
    // Each failure starts the next pause; the job is tried again only once it is over.
    for (const auto pause : {30s, 60s, 120s, 240s, 300s, 300s}) {
        SCOPED_TRACE(pause.count());
        ASSERT_TRUE(triedOn(notification("J1", "O1")));
        now += pause - 1ms;
        EXPECT_FALSE(triedOn(notification("J1", "O1")));
        now += 1ms;
    }
    EXPECT_EQ(printer->connectionCount(), 0u);
    EXPECT_EQ(entry("J1").stage, JobStage::Ready);
}

TEST_F(UnreachablePrinterTest, DeliveryThatReachesThePrinterEndsTheDoubling)
{
    ASSERT_TRUE(triedOn(notification("J1", "O1")));
    now += 30s;
    ASSERT_TRUE(printer->setRefusing(false));
    ASSERT_TRUE(triedOn(notification("J1", "O1")));
    ASSERT_EQ(printer->allBytes(), receiptFor("O1"));

    ASSERT_TRUE(printer->setRefusing(true));
    ASSERT_TRUE(triedOn(notification("J2", "O2")));
    now += 30s;
    EXPECT_TRUE(triedOn(notification("J2", "O2"))) << "the pause after a printed job starts again at 30 seconds";
}

struct PauseEndCase {
    const char* name;
    std::function<void(UnreachablePrinterTest&, PrinterService&)> action;
    bool ended;
};

void PrintTo(const PauseEndCase& c, std::ostream* out) { *out << c.name; }

class PauseEnd : public UnreachablePrinterTest, public ::testing::WithParamInterface<PauseEndCase> {
public:
    void reconfigure() { configurePrinter(); }
};

TEST_P(PauseEnd, DecidesWhetherTheNextJobIsTried)
{
    const PauseEndCase& c = GetParam();
    Access::accept(*service, notification("J1", "O1"));
    ASSERT_TRUE(printer->setRefusing(false));

    c.action(*this, *service);

    EXPECT_EQ(triedOn(notification("J2", "O2")), c.ended);
    EXPECT_EQ(printer->allBytes(), c.ended ? receiptFor("O2") : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, PauseEnd,
    ::testing::Values(
        PauseEndCase{"SettingsSavedAgain",
                     [](UnreachablePrinterTest& t, PrinterService&) { static_cast<PauseEnd&>(t).reconfigure(); }, true},
        PauseEndCase{"RemovedAndAddedAgain",
                     [](UnreachablePrinterTest& t, PrinterService& s) {
                         std::string error;
                         ASSERT_TRUE(s.removePrinter(kPrinterId, error)) << error;
                         static_cast<PauseEnd&>(t).reconfigure();
                     },
                     true},
        PauseEndCase{"TestPrintReachedAPrinter",
                     [](UnreachablePrinterTest&, PrinterService& s) { s.clearPrinterBackoffs(); }, true},
        PauseEndCase{"AnotherPrinterChanged",
                     [](UnreachablePrinterTest&, PrinterService& s) {
                         PrinterConfig config;
                         config.apiKey = kCounterKey;
                         config.host = "127.0.0.1";
                         config.port = 9;
                         std::string error;
                         ASSERT_TRUE(s.configurePrinter(config, error)) << error;
                     },
                     false},
        PauseEndCase{"ChangeThatCouldNotBeSaved",
                     [](UnreachablePrinterTest&, PrinterService& s) {
                         setAtomicWriteFaultHook([](const std::string&) { return false; });
                         PrinterConfig config;
                         config.apiKey = kApiKey;
                         config.host = "127.0.0.1";
                         config.port = 9;
                         std::string error;
                         EXPECT_FALSE(s.configurePrinter(config, error));
                         setAtomicWriteFaultHook(nullptr);
                     },
                     false}),
    [](const ::testing::TestParamInfo<PauseEndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
