// Handing the saved printers to a running print job service (the shells' common core): the
// service ends up holding exactly the saved printers, and a list it cannot take changes
// nothing beyond what was applied before the failure.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/printer_settings_apply.h"
#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "platform/wide_text_win32.h"
#include "service/printer_service.h"
#include "settings/printer_settings_document.h"
#include "settings/printer_settings_file.h"
#include "shell_driver.h"

namespace kestrova {

// Reads the service's printers map while holding the service's mutex, and returns a copy that the
// test can inspect after the lock is released.
class PrinterServiceTestAccess {
public:
    static std::map<std::string, PrinterMapping> printers(PrinterService& service)
    {
        std::lock_guard<std::mutex> lock(service.mutex);
        return service.printers;
    }
};

namespace {

using test::PrivateAppData;

// Every outside party of the service is a closed loopback port: the worker's own passes
// fail quietly and leave the printer mappings alone.
Deployment unreachableDeployment()
{
    Deployment deployment;
    // Every endpoint points at loopback port 1, and the broker's domain suffix is ".invalid", so
    // none of the service's outside calls can succeed.
    deployment.platformApiBase = "https://127.0.0.1:1";
    deployment.pushApiBase = "https://127.0.0.1:1";
    deployment.pushAppId = "test";
    deployment.adminStartUrl = "https://127.0.0.1:1/";
    deployment.brokerDomainSuffix = ".invalid";
    deployment.brokerHost = "127.0.0.1";
    deployment.brokerPort = 1;
    return deployment;
}

// The defaults describe a network printer at loopback port 9100 with one copy. A case passes only
// the values it changes.
SavedPrinter saved(std::u16string name, std::u16string key, std::u16string destination = u"127.0.0.1",
                   std::uint32_t port = 9100, PrinterTransport transport = PrinterTransport::Network, int copies = 1)
{
    SavedPrinter printer;
    printer.name = std::move(name);
    printer.apiKey = std::move(key);
    printer.destination = std::move(destination);
    printer.port = port;
    printer.transport = transport;
    printer.copies = copies;
    return printer;
}

class PrinterSettingsApplyTest : public ::testing::Test {
protected:
    PrinterSettingsApplyTest()
    {
        // Only the hand-over's reports, made on this thread; the worker reports on its own.
        const std::thread::id testThread = std::this_thread::get_id();
        service.setCallbacks(
            [this, testThread](const PrinterService::Status& status) {
                if (std::this_thread::get_id() == testThread) statuses.push_back(status);
            },
            {});
    }

    ~PrinterSettingsApplyTest() override
    {
        // The service stops before the callbacks, which capture this, are cleared. The fault hook
        // is cleared too, so it cannot affect later tests.
        service.stop();
        service.setCallbacks({}, {});
        setAtomicWriteFaultHook({});
    }

    void startService()
    {
        std::string directory = narrowToUtf8(appData.path());
        std::string error;
        ASSERT_TRUE(service.start(u16(directory + "\\service"), u16(directory + "\\runtime"), error)) << error;
    }

    void configure(const std::string& key)
    {
        PrinterConfig config;
        // Every printer configured beforehand has the name "Old" and a loopback host. Only the key
        // varies between them.
        config.name = "Old";
        config.apiKey = key;
        config.host = "127.0.0.1";
        std::string error;
        ASSERT_TRUE(service.configurePrinter(config, error)) << error;
    }

    void apply()
    {
        applySavedPrinters(service, [this](const std::u16string& text) { boxes.push_back(text); });
    }

    // Widens each byte on its own, which is correct for ASCII text only.
    static std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    // appData is declared before service, so the data directory exists before the service and is
    // destroyed after it.
    PrivateAppData appData{PrivateAppData::Reach::ThisProcess};
    PrinterService service{unreachableDeployment(), ServiceIntervals{}};
    std::vector<std::u16string> boxes;
    std::vector<PrinterService::Status> statuses;
};

TEST_F(PrinterSettingsApplyTest, TheServiceEndsUpHoldingExactlyTheSavedPrinters)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<SavedPrinter> saved;
        std::vector<std::string> after;
        std::vector<bool> configuredReports;  // printersConfigured of each report, in order
    };
    // Each configure or remove during the hand-over reports one status. In the third case, P1 and
    // P3 are configured and P2 is removed, giving three reports, all still configured. In the
    // first case, two removals give {true, false}, because the last one leaves no printer.
    const Case cases[] = {
        {"an empty list removes every printer; the last removal reports none configured", {"k|P1", "k|P2"}, {}, {},
         {true, false}},
        {"an identical list is configured again and nothing is removed", {"k|P1", "k|P2"},
         {saved(u"A", u"k|P1"), saved(u"B", u"k|P2")}, {"P1", "P2"}, {true, true}},
        {"a printer no longer saved is removed", {"k|P1", "k|P2", "k|P3"}, {saved(u"A", u"k|P1"), saved(u"C", u"k|P3")},
         {"P1", "P3"}, {true, true, true}},
        {"a new printer is added", {}, {saved(u"A", u"k|P1|x")}, {"P1"}, {true}},
    };
    startService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty service, because all cases share one running service.
        for (const std::string& id : service.printerIds()) {
            std::string error;
            ASSERT_TRUE(service.removePrinter(id, error)) << error;
        }
        for (const std::string& key : c.before) configure(key);
        // applySavedPrinters loads this file, so the file is written before the hand-over.
        ASSERT_TRUE(savePrinterSettings(c.saved, nullptr));
        statuses.clear();
        boxes.clear();

        apply();
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(service.printerIds(), c.after);
        ASSERT_EQ(statuses.size(), c.configuredReports.size());
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            EXPECT_EQ(statuses[i].printersConfigured, c.configuredReports[i]) << i;
            // No report may claim API access, because every endpoint is unreachable.
            EXPECT_FALSE(statuses[i].apiConnected) << i;
        }
    }
}

TEST_F(PrinterSettingsApplyTest, SavedValuesReachTheServiceConverted)
{
    startService();
    ASSERT_TRUE(savePrinterSettings({saved(u"K\u00fcche", u"k|P2", u"Kitchen \u00dc", 0, PrinterTransport::Shared, 2)},
                                    nullptr));
    apply();
    ASSERT_TRUE(boxes.empty());
    PrinterMapping kitchen = PrinterServiceTestAccess::printers(service).at("P2");
    EXPECT_EQ(kitchen.name, "K\xc3\xbc" "che");
    EXPECT_EQ(kitchen.transport, PrinterTransport::Shared);
    EXPECT_EQ(kitchen.sharedName, u"Kitchen \u00dc");
    EXPECT_EQ(kitchen.host, "");
    EXPECT_EQ(kitchen.port, 9100);
    EXPECT_EQ(kitchen.copies, 2);

    // Configured again with the saved values, which replace the old ones.
    ASSERT_TRUE(savePrinterSettings({saved(u"Bar", u"k|P2", u"10.0.0.5", 9101, PrinterTransport::Network, 3)}, nullptr));
    // Applying again with the same id P2 replaces every field. sharedName is emptied when the
    // transport switches to Network.
    apply();
    EXPECT_TRUE(boxes.empty());
    PrinterMapping bar = PrinterServiceTestAccess::printers(service).at("P2");
    EXPECT_EQ(bar.name, "Bar");
    EXPECT_EQ(bar.transport, PrinterTransport::Network);
    EXPECT_EQ(bar.host, "10.0.0.5");
    EXPECT_EQ(bar.port, 9101);
    EXPECT_EQ(bar.copies, 3);
    EXPECT_EQ(bar.sharedName, u"");
}

TEST_F(PrinterSettingsApplyTest, AListTheServiceCannotTakeIsRefusedWhole)
{
    startService();
    configure("k|P9");
    // Ids that differ only in unpaired surrogates are distinct in the file but the same text
    // once converted for the service.
    ASSERT_TRUE(savePrinterSettings({saved(u"A", u"abc|P7\xD800|x"), saved(u"B", u"def|P7\xDC00")}, nullptr));
    apply();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Printer settings contain an invalid or duplicate Print API printer ID.");
    // The refusal happens before any change, so P9 remains and no status is reported.
    EXPECT_EQ(service.printerIds(), std::vector<std::string>{"P9"});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PrinterSettingsApplyTest, AFileThatDoesNotLoadChangesNothing)
{
    startService();
    configure("k|P9");
    std::string document;
    // Two keys that share the id P7 are serialized and protected directly, without going through
    // savePrinterSettings, to produce a file that fails when it is loaded.
    ASSERT_TRUE(serializePrinterDocument({saved(u"A", u"abc|P7|x"), saved(u"B", u"def|P7")}, document));
    std::string blob;
    int error = 0;
    ASSERT_TRUE(protectData(document, u"Kestrova Printer Settings", blob, error));
    ASSERT_TRUE(replaceFileAtomically(printerSettingsPath(), blob, error));
    apply();  // the load shows its own box; the hand-over adds none
    EXPECT_TRUE(boxes.empty());
    // The load records its own error text, which the test reads back from
    // lastPrinterSettingsError.
    EXPECT_EQ(lastPrinterSettingsError(),
              u"Printer settings have an unsupported version or invalid data. The file has been preserved.");
    EXPECT_EQ(service.printerIds(), std::vector<std::string>{"P9"});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PrinterSettingsApplyTest, AFailedConfigurationStopsBeforeAnyRemoval)
{
    startService();
    configure("k|P9");
    ASSERT_TRUE(savePrinterSettings({saved(u"A", u"k|P1"), saved(u"B", u"k|P2")}, nullptr));
    // The service cannot save its state from now on; the settings file is not touched.
    setAtomicWriteFaultHook(
        [](const std::string& path) { return path.find("printer-service.dat") == std::string::npos; });
    // The first configuration fails to save, and the hand-over stops there, so P9 is never removed
    // and no status is reported.
    apply();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Printer settings could not be saved with Windows DPAPI.");
    EXPECT_EQ(service.printerIds(), std::vector<std::string>{"P9"});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PrinterSettingsApplyTest, AServiceThatNeverStartedAnswersWithItsOwnMessage)
{
    ASSERT_TRUE(savePrinterSettings({saved(u"A", u"k|P1")}, nullptr));
    // No startService call: the hand-over meets a service that never started and shows the
    // service's own message.
    apply();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Start the printer service before configuring printers.");
    EXPECT_TRUE(service.printerIds().empty());
}

}  // namespace
}  // namespace kestrova
