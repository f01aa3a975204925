// What the Qt shell adds when it hands the saved printers to the running service: the
// status strip's texts for the hand-over's reports and the message boxes its failures show.
// Which printers the service ends up with is the portable core's, tested in the settings
// suites.
#include <gtest/gtest.h>

#include <thread>

#include "app/qt/main_window.h"
#include "app/qt/message_presenter.h"
#include "app/qt/printer_settings_handover.h"
#include "service/printer_service.h"
#include "settings/printer_settings_file.h"
#include "settings_test_support.h"
#include "settings_window_driver.h"
#include "unreachable_deployment.h"

namespace kestrova {

namespace {

using namespace kestrova::testing;
using test::unreachableDeployment;

PrinterConfig serviceConfig(const std::string& key)
{
    PrinterConfig config;
    config.name = "Old";
    config.apiKey = key;
    config.host = "127.0.0.1";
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
    }

    void startService()
    {
        std::string error;
        ASSERT_TRUE(service.start(Utf8(user.root() + "/service"), Utf8(user.root() + "/runtime"), error)) << error;
    }

    void configure(const std::string& key)
    {
        std::string error;
        ASSERT_TRUE(service.configurePrinter(serviceConfig(key), error)) << error;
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

TEST_F(PrinterSettingsHandOverTest, AConfiguredPrinterShowsNotConnectedUntilTheServiceReports)
{
    startService();
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1"), sharedPrinter(u"B", u"k|P2", u"receipts")}, nullptr));

    ApplyPrinterSettings(service, &owner);
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(statuses.size(), 2u);  // one per configured printer
    for (const PrinterService::Status& status : statuses) {
        EXPECT_EQ(statusTexts(status).api, QStringLiteral("API: Not connected"));
    }
}

TEST_F(PrinterSettingsHandOverTest, AFailureIsShownInAKestrovaErrorBoxOwnedByTheWindow)
{
    // The service's answer and the hand-over's own refusal take the same way to the screen.
    const struct {
        const char* name;
        bool started;
        std::vector<SavedPrinter> saved;
        QString text;
    } cases[] = {
        {"the service refuses a printer", false, {networkPrinter(u"A", u"k|P1")},
         QStringLiteral("Start the printer service before configuring printers.")},
        // Ids that differ only in unpaired surrogates become the same once converted.
        {"the hand-over refuses the list", true,
         {networkPrinter(u"A", u"abc|P7\xD800|x"), networkPrinter(u"B", u"def|P7\xDC00")},
         QStringLiteral("Printer settings contain an invalid or duplicate Print API printer ID.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.started) startService();  // not started in the first case
        ASSERT_TRUE(savePrinterSettings(c.saved, nullptr));
        boxes.clear();

        ApplyPrinterSettings(service, &owner);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Kestrova"));
        EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
        EXPECT_EQ(boxes[0].owner, &owner);
    }
}

TEST_F(PrinterSettingsHandOverTest, AFileThatDoesNotLoadShowsThePrinterSettingsBoxAlone)
{
    startService();
    configure("k|P9");
    // A repeated id in the file itself: the load refuses it.
    user.writeProtectedDocument(documentOf(
        {documentRecord(0, 9100, 1, u"A", u"abc|P7|x", u"h"), documentRecord(0, 9100, 1, u"B", u"def|P7", u"h")}));

    ApplyPrinterSettings(service, &owner);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Printer settings have an unsupported version or invalid data. The file has "
                             "been preserved."));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Printer Settings"));
    EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(ids(), std::vector<std::string>{"P9"});
}

}  // namespace
}  // namespace kestrova
