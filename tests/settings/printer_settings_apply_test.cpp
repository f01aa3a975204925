// Handing the saved printers to a running print job service, as both shells do it: the
// service ends up holding exactly the saved printers, a list it cannot take changes nothing,
// and a failure ends the run where it happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/printer_settings_apply.h"
#include "platform/atomic_file.h"
#include "service/printer_service.h"
#include "settings/printer_settings_file.h"
#include "settings_test_support.h"
#include "unreachable_deployment.h"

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
using test::unreachableDeployment;

const char16_t kRefused[] = u"Printer settings contain an invalid or duplicate Print API printer ID.";
const char16_t kSaveFailed[] = u"Printer settings could not be saved with Windows DPAPI.";

using Ids = std::vector<std::string>;

class PrinterSettingsApplyTest : public ::testing::Test {
protected:
    PrinterSettingsApplyTest()
    {
        // Only the hand-over's reports, made on this thread; the worker reports on its own.
        service.setCallbacks(
            [this](const PrinterService::Status& status) {
                if (std::this_thread::get_id() == testThread) statuses.push_back(status);
            },
            {});
    }

    ~PrinterSettingsApplyTest() override
    {
        service.stop();
        service.setCallbacks({}, {});
        setAtomicWriteFaultHook({});
    }

    void startService()
    {
        std::string error;
        ASSERT_TRUE(service.start(ascii16(user.root() + "/service"), ascii16(user.root() + "/runtime"), error)) << error;
    }

    // Puts the service's printers in place without the hand-over: exactly these keys.
    void holdOnly(const std::vector<std::string>& keys)
    {
        for (const std::string& id : service.printerIds()) {
            std::string error;
            ASSERT_TRUE(service.removePrinter(id, error)) << error;
        }
        for (const std::string& key : keys) {
            PrinterConfig config;
            config.name = "Old";
            config.apiKey = key;
            config.host = "127.0.0.1";
            std::string error;
            ASSERT_TRUE(service.configurePrinter(config, error)) << error;
        }
    }

    void apply()
    {
        statuses.clear();
        boxes.clear();
        user.shown.clear();
        applySavedPrinters(service, [this](const std::u16string& text) { boxes.push_back(text); });
    }

    // printersConfigured of each report the hand-over made, in order; every one of them says
    // the API is not connected until the service's own pass reports again.
    std::vector<bool> configuredReports() const
    {
        std::vector<bool> configured;
        for (const PrinterService::Status& status : statuses) {
            EXPECT_FALSE(status.apiConnected);
            configured.push_back(status.printersConfigured);
        }
        return configured;
    }

    static std::u16string ascii16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    const std::thread::id testThread = std::this_thread::get_id();
    ThrowawayUser user;  // its presenter catches the boxes of the file's own load
    PrinterService service{unreachableDeployment(), ServiceIntervals{}};
    std::vector<std::u16string> boxes;  // the hand-over's own
    std::vector<PrinterService::Status> statuses;
};

TEST_F(PrinterSettingsApplyTest, TheServiceEndsUpHoldingExactlyTheSavedPrinters)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        bool fileExists;
        std::vector<SavedPrinter> saved;
        Ids after;
        std::vector<bool> configuredReports;
    };
    const Case cases[] = {
        {"an empty list removes every printer; the last removal reports none configured", {"k|P1", "k|P2"}, true,
         {}, {}, {true, false}},
        {"no file at all is an empty list", {"k|P1"}, false, {}, {}, {false}},
        {"an identical list is configured again and nothing is removed", {"k|P1", "k|P2"}, true,
         {networkPrinter(u"A", u"k|P1"), networkPrinter(u"B", u"k|P2")}, {"P1", "P2"}, {true, true}},
        {"a printer no longer saved is removed", {"k|P1", "k|P2", "k|P3"}, true,
         {networkPrinter(u"A", u"k|P1"), networkPrinter(u"C", u"k|P3")}, {"P1", "P3"}, {true, true, true}},
        {"a new printer is added", {}, true, {networkPrinter(u"A", u"k|P1|x")}, {"P1"}, {true}},
        {"printers are matched by id, not by the whole key", {"k|P1"}, true,
         {networkPrinter(u"A", u"other|P1|tail")}, {"P1"}, {true}},
        // Configured first, then removed: the service is never left with no printer on the way.
        {"a replaced printer is added before the old one goes", {"k|P1"}, true, {networkPrinter(u"B", u"k|P2")},
         {"P2"}, {true, true}},
        {"nothing saved and nothing held reports nothing", {}, true, {}, {}, {}},
    };
    startService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        holdOnly(c.before);
        std::filesystem::remove(user.settingsPath());
        if (c.fileExists) {
            ASSERT_TRUE(savePrinterSettings(c.saved, nullptr));
        }

        apply();
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(user.shown.empty());
        EXPECT_EQ(service.printerIds(), c.after);
        EXPECT_EQ(configuredReports(), c.configuredReports);
    }
}

TEST_F(PrinterSettingsApplyTest, SavedValuesReachTheServiceConvertedAndReplaceTheOldOnes)
{
    auto mapping = [](std::string name, std::string key, PrinterTransport transport, std::string host,
                      std::uint16_t port, std::u16string sharedName, std::int32_t copies) {
        PrinterMapping m;
        m.name = std::move(name);
        m.apiKey = std::move(key);
        m.transport = transport;
        m.host = std::move(host);
        m.port = port;
        m.sharedName = std::move(sharedName);
        m.copies = copies;
        return m;
    };
    struct Step {
        const char* name;
        std::vector<SavedPrinter> saved;
        std::map<std::string, PrinterMapping> expected;
    };
    const Step steps[] = {
        {"one printer of each transport",
         {networkPrinter(u"Bar", u"k|P1", u"127.0.0.5", 9101, 3),
          sharedPrinter(u"K\u00fcche", u"k\u00e4|P2|x", u"Kitchen \u00dc", 2)},
         {{"P1", mapping("Bar", "k|P1", PrinterTransport::Network, "127.0.0.5", 9101, u"", 3)},
          // A shared printer keeps the queue name as saved and the service's default port.
          {"P2", mapping("K\xc3\xbc"
                         "che",
                         "k\xc3\xa4|P2|x", PrinterTransport::Shared, "", 9100, u"Kitchen \u00dc", 2)}}},
        {"the same ids with their transports swapped",
         {sharedPrinter(u"Bar", u"k|P1", u"receipts", 1), networkPrinter(u"Kitchen", u"k|P2", u"127.0.0.6", 9102, 4)},
         {{"P1", mapping("Bar", "k|P1", PrinterTransport::Shared, "", 9100, u"receipts", 1)},
          {"P2", mapping("Kitchen", "k|P2", PrinterTransport::Network, "127.0.0.6", 9102, u"", 4)}}},
    };
    startService();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(savePrinterSettings(step.saved, nullptr));
        apply();
        EXPECT_TRUE(boxes.empty());
        std::map<std::string, PrinterMapping> held = PrinterServiceTestAccess::printers(service);
        ASSERT_EQ(held.size(), step.expected.size());
        for (const auto& [id, want] : step.expected) {
            SCOPED_TRACE(id);
            const PrinterMapping& got = held.at(id);
            EXPECT_EQ(got.id, id);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.apiKey, want.apiKey);
            EXPECT_EQ(got.transport, want.transport);
            EXPECT_EQ(got.host, want.host);
            EXPECT_EQ(got.port, want.port);
            EXPECT_EQ(got.sharedName, want.sharedName);
            EXPECT_EQ(got.copies, want.copies);
        }
    }
}

TEST_F(PrinterSettingsApplyTest, AListTheServiceCannotTakeIsRefusedWhole)
{
    // Ids that differ only in unpaired surrogates are distinct in the file, so the file's own
    // rules let them through, but they are the same text once converted for the service.
    const struct {
        const char* name;
        std::vector<SavedPrinter> saved;
    } cases[] = {
        {"a high and a low surrogate", {networkPrinter(u"A", u"abc|P7\xD800|x"), networkPrinter(u"B", u"def|P7\xDC00")}},
        {"two different high surrogates", {networkPrinter(u"A", u"k|P7\xD801"), networkPrinter(u"B", u"k|P7\xD802")}},
        {"a good printer before the clash is not configured either",
         {networkPrinter(u"Good", u"k|P1"), networkPrinter(u"A", u"k|P7\xDBFF"), networkPrinter(u"B", u"k|P7\xDFFF")}},
    };
    startService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        holdOnly({"k|P9"});
        ASSERT_TRUE(savePrinterSettings(c.saved, nullptr));
        apply();
        EXPECT_EQ(boxes, std::vector<std::u16string>{kRefused});
        EXPECT_EQ(service.printerIds(), Ids{"P9"});
        EXPECT_TRUE(statuses.empty());
    }
}

TEST_F(PrinterSettingsApplyTest, AFileThatDoesNotLoadChangesNothing)
{
    startService();
    holdOnly({"k|P9"});
    // A repeated id in the file itself: the load refuses it.
    user.writeProtectedDocument(documentOf(
        {documentRecord(0, 9100, 1, u"A", u"abc|P7|x", u"h"), documentRecord(0, 9100, 1, u"B", u"def|P7", u"h")}));
    const std::u16string reason =
        u"Printer settings have an unsupported version or invalid data. The file has been preserved.";

    apply();
    EXPECT_TRUE(boxes.empty());  // the load shows its own box; the hand-over adds none
    ASSERT_EQ(user.shown.size(), 1u);
    EXPECT_EQ(toUtf8(user.shown[0].text), toUtf8(reason));
    EXPECT_EQ(toUtf8(lastPrinterSettingsError()), toUtf8(reason));
    EXPECT_EQ(service.printerIds(), Ids{"P9"});
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PrinterSettingsApplyTest, AFailedSaveOfTheServiceEndsTheRunWhereItHappened)
{
    // Saves of the service's state from the hand-over, in order: configure P1, configure P2,
    // remove P8, remove P9. What came before the failed one stays applied.
    struct Case {
        int failingSave;
        Ids after;
        std::vector<bool> configuredReports;
    };
    const Case cases[] = {
        {1, {"P8", "P9"}, {}},
        {2, {"P1", "P8", "P9"}, {true}},
        {3, {"P1", "P2", "P8", "P9"}, {true, true}},
        {4, {"P1", "P2", "P9"}, {true, true, true}},
    };
    startService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingSave);
        holdOnly({"k|P8", "k|P9"});
        ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1"), networkPrinter(u"B", u"k|P2")}, nullptr));
        int saves = 0;
        // Only this thread's saves count: the worker may save the service's state on its own.
        setAtomicWriteFaultHook([this, &saves, &c](const std::string& path) {
            if (path.find("printer-service.dat") == std::string::npos) return true;
            if (std::this_thread::get_id() != testThread) return true;
            return ++saves != c.failingSave;
        });
        apply();
        setAtomicWriteFaultHook({});
        EXPECT_EQ(boxes, std::vector<std::u16string>{kSaveFailed});
        EXPECT_EQ(service.printerIds(), c.after);
        EXPECT_EQ(configuredReports(), c.configuredReports);
    }
}

TEST_F(PrinterSettingsApplyTest, AServiceThatNeverStartedAnswersWithItsOwnMessage)
{
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1")}, nullptr));
    apply();
    EXPECT_EQ(boxes, std::vector<std::u16string>{u"Start the printer service before configuring printers."});
    EXPECT_TRUE(service.printerIds().empty());
    EXPECT_TRUE(statuses.empty());
}

}  // namespace
}  // namespace kestrova
