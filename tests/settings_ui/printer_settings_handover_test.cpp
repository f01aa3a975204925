// Handing the saved printers to a running print job service: the service ends up holding
// exactly the saved printers, and a list it cannot take changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/qt/main_window.h"
#include "app/qt/message_presenter.h"
#include "app/qt/printer_settings_handover.h"
#include "platform/atomic_file.h"
#include "service/printer_service.h"
#include "settings/printer_settings_file.h"
#include "settings_test_support.h"
#include "settings_window_driver.h"

namespace kestrova {

class PrinterServiceTestAccess {
public:
    static std::map<std::string, PrinterMapping> printers(PrinterService& service)
    {
        std::lock_guard<std::mutex> lock(service.mutex);
        return service.printers;
    }
};

namespace {

using namespace kestrova::testing;

// Every outside party of the service points at a closed loopback port: the worker's own
// passes fail quietly and leave the printer mappings alone.
Deployment unreachableDeployment()
{
    Deployment deployment;
    deployment.platformApiBase = "https://127.0.0.1:1";
    deployment.pushApiBase = "https://127.0.0.1:1";
    deployment.pushAppId = "test";
    deployment.adminStartUrl = "https://127.0.0.1:1/";
    deployment.brokerDomainSuffix = ".invalid";
    deployment.brokerHost = "127.0.0.1";
    deployment.brokerPort = 1;
    return deployment;
}

PrinterConfig serviceConfig(const std::string& key, std::int32_t copies = 1)
{
    PrinterConfig config;
    config.name = "Old";
    config.apiKey = key;
    config.host = "127.0.0.1";
    config.port = 9100;
    config.copies = copies;
    return config;
}

class PrinterSettingsHandOverTest : public ::testing::Test {
protected:
    PrinterSettingsHandOverTest()
    {
        setMessagePresenter([this](const ShownMessage& message) {
            boxes.push_back(message);
            return MessageAnswer::Ok;
        });
        // Only the reports made on this thread come from the hand-over; the worker's own
        // reports run on its thread and are left out.
        const std::thread::id testThread = std::this_thread::get_id();
        service.setCallbacks(
            [this, testThread](const PrinterService::Status& status) {
                if (std::this_thread::get_id() == testThread) statuses.push_back(status);
            },
            {});
    }

    ~PrinterSettingsHandOverTest() override
    {
        service.stop();
        service.setCallbacks({}, {});
        setMessagePresenter({});
        setAtomicWriteFaultHook({});
    }

    void startService()
    {
        std::string error;
        ASSERT_TRUE(service.start(Utf8(user.root() + "/service"), Utf8(user.root() + "/runtime"), error)) << error;
    }

    void configure(const std::string& key, std::int32_t copies = 1)
    {
        std::string error;
        ASSERT_TRUE(service.configurePrinter(serviceConfig(key, copies), error)) << error;
    }

    static std::u16string Utf8(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    std::vector<std::string> ids() { return service.printerIds(); }

    QApplication& application = testApplication();  // before any widget
    ThrowawayUser user;
    PrinterService service{unreachableDeployment(), ServiceIntervals{}};
    QWidget owner;
    std::vector<ShownMessage> boxes;
    std::vector<PrinterService::Status> statuses;
};

TEST_F(PrinterSettingsHandOverTest, EmptyListRemovesEveryPrinterAndTheLastRemovalShowsNotConfigured)
{
    startService();
    configure("k|P1");
    configure("k|P2");
    ASSERT_TRUE(savePrinterSettings({}, nullptr));

    ApplyPrinterSettings(service, &owner);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(ids().empty());
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statusTexts(statuses[0]).api, QStringLiteral("API: Not connected"));
    EXPECT_EQ(statusTexts(statuses[1]).api, QStringLiteral("API: Not configured"));
}

TEST_F(PrinterSettingsHandOverTest, IdenticalListIsConfiguredAgainAndNothingIsRemoved)
{
    startService();
    configure("k|P1", 1);
    configure("k|P2", 1);
    ASSERT_TRUE(savePrinterSettings(
        {networkPrinter(u"Bar", u"k|P1", u"127.0.0.5", 9101, 3), sharedPrinter(u"K\u00fcche", u"k|P2", u"receipts", 2)},
        nullptr));

    ApplyPrinterSettings(service, &owner);
    EXPECT_TRUE(boxes.empty());
    std::map<std::string, PrinterMapping> printers = PrinterServiceTestAccess::printers(service);
    ASSERT_EQ(printers.size(), 2u);
    const PrinterMapping& bar = printers.at("P1");
    EXPECT_EQ(bar.name, "Bar");
    EXPECT_EQ(bar.transport, PrinterTransport::Network);
    EXPECT_EQ(bar.host, "127.0.0.5");
    EXPECT_EQ(bar.port, 9101);
    EXPECT_EQ(bar.copies, 3);
    const PrinterMapping& kitchen = printers.at("P2");
    EXPECT_EQ(kitchen.name,
              "K\xc3\xbc"
              "che");
    EXPECT_EQ(kitchen.transport, PrinterTransport::Shared);
    EXPECT_EQ(kitchen.sharedName, u"receipts");
    EXPECT_EQ(kitchen.host, "");
    EXPECT_EQ(kitchen.port, 9100);
    EXPECT_EQ(kitchen.copies, 2);
    ASSERT_EQ(statuses.size(), 2u);  // one per configured printer, none for removals
    for (const PrinterService::Status& status : statuses) {
        EXPECT_EQ(statusTexts(status).api, QStringLiteral("API: Not connected"));
    }
}

TEST_F(PrinterSettingsHandOverTest, PrinterNoLongerSavedIsRemoved)
{
    startService();
    configure("k|P1");
    configure("k|P2");
    configure("k|P3");
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1"), networkPrinter(u"C", u"k|P3")}, nullptr));

    ApplyPrinterSettings(service, &owner);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ids(), (std::vector<std::string>{"P1", "P3"}));
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statusTexts(statuses.back()).api, QStringLiteral("API: Not connected"));
}

TEST_F(PrinterSettingsHandOverTest, TwoKeysWithTheSameIdChangeNothing)
{
    startService();
    configure("k|P9");
    // Ids that differ only in unpaired surrogates are distinct in the file but become the
    // same text once converted for the service.
    ASSERT_TRUE(
        savePrinterSettings({networkPrinter(u"A", u"abc|P7\xD800|x"), networkPrinter(u"B", u"def|P7\xDC00")}, nullptr));

    ApplyPrinterSettings(service, &owner);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Printer settings contain an invalid or duplicate Print API printer ID."));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Kestrova"));
    EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(boxes[0].owner, &owner);
    EXPECT_EQ(ids(), std::vector<std::string>{"P9"});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PrinterSettingsHandOverTest, FileWithARepeatedIdIsRefusedByTheLoadAndChangesNothing)
{
    startService();
    configure("k|P9");
    user.writeProtectedDocument(documentOf(
        {documentRecord(0, 9100, 1, u"A", u"abc|P7|x", u"h"), documentRecord(0, 9100, 1, u"B", u"def|P7", u"h")}));

    ApplyPrinterSettings(service, &owner);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Printer settings have an unsupported version or invalid data. The file has "
                             "been preserved."));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Printer Settings"));
    EXPECT_EQ(ids(), std::vector<std::string>{"P9"});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PrinterSettingsHandOverTest, FailedConfigurationStopsBeforeAnyRemoval)
{
    startService();
    configure("k|P9");
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1"), networkPrinter(u"B", u"k|P2")}, nullptr));
    // The service cannot save its state from now on; the settings file is not touched.
    setAtomicWriteFaultHook(
        [](const std::string& path) { return path.find("printer-service.dat") == std::string::npos; });

    ApplyPrinterSettings(service, &owner);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Printer settings could not be saved with Windows DPAPI."));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Kestrova"));
    EXPECT_EQ(ids(), std::vector<std::string>{"P9"});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PrinterSettingsHandOverTest, ServiceThatNeverStartedAnswersWithItsOwnMessage)
{
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1")}, nullptr));
    ApplyPrinterSettings(service, &owner);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Start the printer service before configuring printers."));
    EXPECT_TRUE(ids().empty());
}

}  // namespace
}  // namespace kestrova
