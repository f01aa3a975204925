// The printer settings window, driven as staff use it: the form's checks in their order, the
// list, removal with its confirmation, saving, and the owner's state while it is open.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QTest>

#include "platform/atomic_file.h"
#include "settings/qt/printer_settings_controls.h"
#include "settings/printer_settings_file.h"
#include "settings_test_support.h"
#include "settings_window_driver.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
namespace ids = printer_settings_controls;

// The tests expect every message box the window raises, and the window title, to carry this
// caption.
const QString kCaption = QStringLiteral("Printer Settings");

// Gtest builds a new fixture for each test. user supplies the settings file path that the tests
// inspect and write, and session records every message box, its answers and the callback counts.
class PrinterSettingsWindowTest : public ::testing::Test {
protected:
    // Reads the file back through loadPrinterSettings, so that assertions check what reached disk
    // rather than what the window lists. A failed load records a test failure but still returns
    // the vector.
    std::vector<SavedPrinter> savedList()
    {
        std::vector<SavedPrinter> printers;
        EXPECT_TRUE(loadPrinterSettings(printers));
        return printers;
    }

    // ASSERT_EQ in a void helper returns only from the helper, so when the count is wrong the
    // caller's later checks still run.
    void expectOneBox(const QString& text, MessageIcon icon, QWidget* owner)
    {
        ASSERT_EQ(session.boxes.size(), 1u);
        EXPECT_EQ(session.boxes[0].text, text);
        EXPECT_EQ(session.boxes[0].caption, kCaption);
        EXPECT_EQ(session.boxes[0].icon, icon);
        EXPECT_EQ(session.boxes[0].owner, owner);
    }

    ThrowawayUser user;
    SettingsWindowSession session;
};

TEST_F(PrinterSettingsWindowTest, OpensWithoutFileOnAnEmptyNewEntry)
{
    QWidget owner;
    // The owner's frame fixes where the window must sit. For example, a frame that starts at x=100
    // and is 1000 wide puts the window's left edge at 100 + (1000 - 680) / 2 = 260.
    owner.setGeometry(100, 80, 1000, 900);
    owner.show();
    // The owner's state can only be observed inside the script, while the modal loop runs. After
    // run returns, the owner is enabled again.
    bool ownerEnabledWhileOpen = true;
    ASSERT_TRUE(session.run(
        [&](SettingsWindow& w) {
            ownerEnabledWhileOpen = owner.isEnabled();
            QWidget* window = w.widget();
            EXPECT_EQ(window->windowTitle(), kCaption);
            EXPECT_EQ(window->size(), QSize(680, 690));
            QRect ownerFrame = owner.frameGeometry();
            EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(ownerFrame.left() + (ownerFrame.width() - 680) / 2,
                                                                ownerFrame.top() + (ownerFrame.height() - 690) / 2));
            EXPECT_EQ(window->font().pixelSize(), 16);
            // The family is checked only where that font is installed, so the test also passes on
            // machines without it. The pixel size is checked everywhere.
            if (QFontDatabase::families().contains(QStringLiteral("Segoe UI"))) {
                EXPECT_EQ(window->font().family(), QStringLiteral("Segoe UI"));
            }

            EXPECT_EQ(w.list()->count(), 0);
            EXPECT_EQ(w.edit(ids::kNameEdit)->text(), QString());
            EXPECT_EQ(w.edit(ids::kKeyEdit)->text(), QString());
            // The API key field masks what is typed.
            EXPECT_EQ(w.edit(ids::kKeyEdit)->echoMode(), QLineEdit::Password);
            // A new entry starts with 1 copy, port 9100 and connection index 0 (TCP), and with the
            // port field visible.
            EXPECT_EQ(w.edit(ids::kCopiesEdit)->text(), QStringLiteral("1"));
            EXPECT_EQ(w.edit(ids::kPortEdit)->text(), QStringLiteral("9100"));
            EXPECT_EQ(w.connection()->currentIndex(), 0);
            EXPECT_EQ(w.connection()->itemText(0), QStringLiteral("TCP network printer (ESC/POS)"));
            EXPECT_EQ(w.connection()->itemText(1), QStringLiteral("Windows shared printer (ESC/POS)"));
            EXPECT_TRUE(w.edit(ids::kPortEdit)->isVisible());
        },
        &owner));
    // The owner is disabled while the window is open and enabled again once it closes.
    EXPECT_FALSE(ownerEnabledWhileOpen);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_TRUE(session.boxes.empty());
    // Opening and closing without saving shows no box and writes no settings file.
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath()));
}

TEST_F(PrinterSettingsWindowTest, ControlsSitAtTheirPlacesWithTheirTexts)
{
    struct Control {
        const char* id;
        QRect place;
        QString text;
    };
    // Each control id is paired with its geometry inside the window and the text its label, button
    // or line edit shows. {} means empty, as for the list and the blank fields.
    const Control controls[] = {
        {ids::kPrinterList, {20, 45, 624, 145}, {}},
        {ids::kNewPrinter, {20, 198, 120, 32}, QStringLiteral("New printer")},
        {ids::kRemoveSelected, {150, 198, 145, 32}, QStringLiteral("Remove selected")},
        {ids::kNameEdit, {20, 272, 624, 30}, {}},
        {ids::kKeyEdit, {20, 337, 624, 30}, {}},
        {ids::kCopiesEdit, {20, 402, 145, 30}, QStringLiteral("1")},
        {ids::kDestinationLabel, {20, 448, 450, 20}, QStringLiteral("Printer IP address / host:")},
        {ids::kDestinationEdit, {20, 470, 624, 30}, {}},
        {ids::kPortLabel, {20, 513, 250, 20}, QStringLiteral("Printer port:")},
        {ids::kPortEdit, {20, 535, 145, 30}, QStringLiteral("9100")},
        {ids::kTestButton, {20, 590, 170, 36}, QStringLiteral("Send Test Print")},
        {ids::kSaveButton, {384, 590, 125, 36}, QStringLiteral("Save printer")},
        {ids::kCloseButton, {519, 590, 125, 36}, QStringLiteral("Close")},
    };
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        for (const Control& c : controls) {
            SCOPED_TRACE(c.id);
            QWidget* widget = w.control<QWidget>(c.id);
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->geometry(), c.place);
            QString text;
            // At most one of these casts succeeds for a widget. For other kinds, such as the list,
            // text stays empty, which matches {} in the table.
            if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
            if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
            EXPECT_EQ(text, c.text);
        }
        // For the combo box only the position and width are fixed, not the height.
        QComboBox* box = w.connection();
        EXPECT_EQ(box->geometry().topLeft(), QPoint(190, 402));
        EXPECT_EQ(box->width(), 300);
        EXPECT_TRUE(w.button(ids::kSaveButton)->isDefault());
    }));
}

TEST_F(PrinterSettingsWindowTest, SavesANewNetworkPrinterAndListsIt)
{
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        // The padded values test trimming. The name, key, destination and copies are stored
        // trimmed, while the name field keeps its spaces.
        w.fillForm(QStringLiteral("  Bar  "), QStringLiteral(" abc|P7|xyz "), QStringLiteral(" 127.0.0.5 "), 0,
                   QStringLiteral("9101"), QStringLiteral(" 7 "));
        w.click(ids::kSaveButton);
        EXPECT_TRUE(session.boxes.empty());
        // A list line is the trimmed name, then two spaces, an em dash and two spaces, then the
        // transport and host:port.
        EXPECT_EQ(w.lines(), QStringList{QStringLiteral("Bar  \u2014  TCP / 127.0.0.5:9101")});
        // The newly saved entry becomes the selected row.
        EXPECT_EQ(w.list()->currentRow(), 0);
        // The form keeps what was typed.
        EXPECT_EQ(w.edit(ids::kNameEdit)->text(), QStringLiteral("  Bar  "));
    }));
    // onSaved ran once, and the file holds exactly the trimmed values, with copies parsed as 7.
    EXPECT_EQ(session.saves, 1);
    std::vector<SavedPrinter> saved = savedList();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, u"Bar");
    EXPECT_EQ(saved[0].apiKey, u"abc|P7|xyz");
    EXPECT_EQ(saved[0].destination, u"127.0.0.5");
    EXPECT_EQ(saved[0].port, 9101u);
    EXPECT_EQ(saved[0].copies, 7);
    EXPECT_EQ(saved[0].transport, PrinterTransport::Network);
}

// In each case every field before the failing one is valid, so the warnings trace the order of the
// checks: name, key, destination, copies, port, and last the mapping check.
TEST_F(PrinterSettingsWindowTest, FormChecksWarnInOrderAndFocusTheField)
{
    struct Case {
        const char* label;
        QString name, key, destination, port, copies;
        int connection;
        QString warning;
        const char* focus;
    };
    // This key has a non-empty second pipe field (P7). "abc|" below leaves that field empty.
    const QString key = QStringLiteral("abc|P7");
    // "name of 513" shows the limit is 512. "copies 7a" gets the same range message as 0 and 100.
    // "host with a space" passes the empty-destination and port checks and then fails the mapping
    // check. In "shared name with a tab" the port is "x" yet is never checked, because connection
    // 1 is shared.
    const Case cases[] = {
        {"name of spaces", QStringLiteral("   "), key, QStringLiteral("h"), QStringLiteral("9100"), QStringLiteral("1"),
         0, QStringLiteral("Enter a name for this printer."), ids::kNameEdit},
        {"name of 513", QString(513, QLatin1Char('n')), key, QStringLiteral("h"), QStringLiteral("9100"),
         QStringLiteral("1"), 0, QStringLiteral("Printer name is too long (maximum 512 characters)."), ids::kNameEdit},
        {"key without a second field", QStringLiteral("Bar"), QStringLiteral("abc|"), QStringLiteral("h"),
         QStringLiteral("9100"), QStringLiteral("1"), 0,
         QStringLiteral("Enter a Print API key with a non-empty printer ID in its second pipe-delimited field."),
         ids::kKeyEdit},
        {"empty destination", QStringLiteral("Bar"), key, QStringLiteral(" "), QStringLiteral("9100"),
         QStringLiteral("1"), 0, QStringLiteral("Enter a valid printer destination."), ids::kDestinationEdit},
        {"copies 7a", QStringLiteral("Bar"), key, QStringLiteral("h"), QStringLiteral("9100"), QStringLiteral("7a"), 0,
         QStringLiteral("Number of copies must be between 1 and 99."), ids::kCopiesEdit},
        {"copies 0", QStringLiteral("Bar"), key, QStringLiteral("h"), QStringLiteral("9100"), QStringLiteral("0"), 0,
         QStringLiteral("Number of copies must be between 1 and 99."), ids::kCopiesEdit},
        {"copies 100", QStringLiteral("Bar"), key, QStringLiteral("h"), QStringLiteral("9100"), QStringLiteral("100"),
         0, QStringLiteral("Number of copies must be between 1 and 99."), ids::kCopiesEdit},
        {"port 0", QStringLiteral("Bar"), key, QStringLiteral("h"), QStringLiteral("0"), QStringLiteral("1"), 0,
         QStringLiteral("Printer port must be between 1 and 65535."), ids::kPortEdit},
        {"port 65536", QStringLiteral("Bar"), key, QStringLiteral("h"), QStringLiteral("65536"), QStringLiteral("1"), 0,
         QStringLiteral("Printer port must be between 1 and 65535."), ids::kPortEdit},
        {"host with a space", QStringLiteral("Bar"), key, QStringLiteral("my printer"), QStringLiteral("9100"),
         QStringLiteral("1"), 0, QStringLiteral("Invalid printer mapping: enter a valid TCP printer host and port."),
         ids::kDestinationEdit},
        {"shared name with a tab", QStringLiteral("Bar"), key, QStringLiteral("Front\tDesk"), QStringLiteral("x"),
         QStringLiteral("1"), 1, QStringLiteral("Invalid printer mapping: enter a valid Windows shared-printer name."),
         ids::kDestinationEdit},
    };
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            // Cleared so that expectOneBox counts only this case's box.
            session.boxes.clear();
            // Each case starts from a new entry, so the list count of 0 also shows that no failed
            // save added a line.
            w.click(ids::kNewPrinter);
            w.fillForm(c.name, c.key, c.destination, c.connection, c.port, c.copies);
            w.click(ids::kSaveButton);
            expectOneBox(c.warning, MessageIcon::Warning, w.widget());
            // A failed check moves the keyboard focus to the offending field.
            EXPECT_EQ(w.focused(), w.control<QWidget>(c.focus));
            EXPECT_EQ(w.list()->count(), 0);
        }
    }));
    // No case saved anything, so no file exists.
    EXPECT_EQ(session.saves, 0);
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath()));
}

TEST_F(PrinterSettingsWindowTest, SharedPrinterIsSavedWithPortZeroAndShowsTheDefaultPortLater)
{
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        // Connection 1 is the shared printer. The port "1234" is typed into the hidden field, yet
        // it is stored as 0.
        w.fillForm(QStringLiteral("Kitchen"), QStringLiteral("k|P2"), QStringLiteral("\\\\srv\\Front Desk"), 1,
                   QStringLiteral("1234"));
        // Choosing the shared connection relabels the destination and hides the port field.
        EXPECT_EQ(w.control<QLabel>(ids::kDestinationLabel)->text(), QStringLiteral("Windows shared printer name:"));
        EXPECT_FALSE(w.edit(ids::kPortEdit)->isVisible());
        w.click(ids::kSaveButton);
        EXPECT_TRUE(session.boxes.empty());
        // A shared line shows no port, only "Windows share / " and the path.
        EXPECT_EQ(w.lines(), QStringList{QStringLiteral("Kitchen  \u2014  Windows share / \\\\srv\\Front Desk")});

        // New printer restores the TCP label and focuses the name field.
        w.click(ids::kNewPrinter);
        EXPECT_EQ(w.control<QLabel>(ids::kDestinationLabel)->text(), QStringLiteral("Printer IP address / host:"));
        EXPECT_EQ(w.focused(), w.edit(ids::kNameEdit));
        w.selectLine(0);
        // When the stored shared entry is reselected, the port field shows the default 9100
        // instead of the 0 that was stored or the 1234 that was typed. It stays hidden because the
        // connection is back at index 1.
        EXPECT_EQ(w.edit(ids::kPortEdit)->text(), QStringLiteral("9100"));
        EXPECT_FALSE(w.edit(ids::kPortEdit)->isVisible());
        EXPECT_EQ(w.connection()->currentIndex(), 1);
        EXPECT_EQ(w.edit(ids::kNameEdit)->text(), QStringLiteral("Kitchen"));
    }));
    std::vector<SavedPrinter> saved = savedList();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].port, 0u);
    EXPECT_EQ(saved[0].transport, PrinterTransport::Shared);
}

TEST_F(PrinterSettingsWindowTest, EditingASelectedPrinterReplacesItInPlace)
{
    // The file is seeded before the window opens. The printers use the IDs P1 and P2 in their
    // second pipe field.
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1"), networkPrinter(u"B", u"k|P2")}, nullptr));
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        // Selecting a line loads that entry into the form, as the key field shows.
        w.selectLine(1);
        EXPECT_EQ(w.edit(ids::kKeyEdit)->text(), QStringLiteral("k|P2"));
        w.setText(ids::kCopiesEdit, QStringLiteral("3"));
        // Saving while a line is selected replaces that entry instead of appending: the count
        // stays 2 and row 1 stays selected.
        w.click(ids::kSaveButton);
        EXPECT_TRUE(session.boxes.empty());
        EXPECT_EQ(w.list()->count(), 2);
        EXPECT_EQ(w.list()->currentRow(), 1);
    }));
    std::vector<SavedPrinter> saved = savedList();
    ASSERT_EQ(saved.size(), 2u);
    // Only B changed. A keeps 1 copy.
    EXPECT_EQ(saved[1].copies, 3);
    EXPECT_EQ(saved[0].copies, 1);
}

TEST_F(PrinterSettingsWindowTest, SecondEntryWithTheSameIdIsRefusedAndNothingIsAdded)
{
    // The existing entry's printer ID is P7. The new key "def|P7" differs in its first field yet
    // has the same second field, so the duplicate is found by the ID alone.
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"abc|P7|x")}, nullptr));
    const std::string before = user.readSettingsFile();
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        w.fillForm(QStringLiteral("B"), QStringLiteral("def|P7"), QStringLiteral("127.0.0.9"));
        w.click(ids::kSaveButton);
        // Printers are numbered from 1, so the new entry is printer 2. This box is an error, not a
        // warning: the form checks passed and the save itself refused the entry.
        expectOneBox(QStringLiteral("Cannot save printer settings: Printer 2 uses a printer ID that is already mapped. "
                                    "Each printer ID may only be configured once."),
                     MessageIcon::Error, w.widget());
        EXPECT_EQ(w.list()->count(), 1);
    }));
    EXPECT_EQ(session.saves, 0);
    // The file is byte for byte the same as before the window opened.
    EXPECT_EQ(user.readSettingsFile(), before);
}

TEST_F(PrinterSettingsWindowTest, RemovalNeedsASelectionAndAYes)
{
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1"), networkPrinter(u"B", u"k|P2")}, nullptr));
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        // Nothing is selected when the window opens, so Remove shows only an information box and
        // asks no question.
        w.click(ids::kRemoveSelected);
        expectOneBox(QStringLiteral("Select a printer to remove."), MessageIcon::Information, w.widget());

        session.boxes.clear();
        w.selectLine(1);
        // The queued No is consumed by the Yes/No box. The list keeps both entries and nothing is
        // saved.
        session.answers = {MessageAnswer::No};
        w.click(ids::kRemoveSelected);
        ASSERT_EQ(session.boxes.size(), 1u);
        EXPECT_EQ(session.boxes[0].text, QStringLiteral("Remove \"B\"?"));
        EXPECT_EQ(session.boxes[0].icon, MessageIcon::Question);
        EXPECT_EQ(session.boxes[0].buttons, MessageButtons::YesNo);
        EXPECT_EQ(w.list()->count(), 2);
        EXPECT_EQ(session.saves, 0);

        // After a Yes the removal is saved at once, without pressing Save. The selection and the
        // form are cleared, and the focus goes to the name field.
        session.answers = {MessageAnswer::Yes};
        w.click(ids::kRemoveSelected);
        EXPECT_EQ(w.lines(), QStringList{QStringLiteral("A  \u2014  TCP / 127.0.0.1:9100")});
        EXPECT_EQ(w.list()->selectedItems().size(), 0);
        EXPECT_EQ(w.edit(ids::kNameEdit)->text(), QString());
        EXPECT_EQ(w.focused(), w.edit(ids::kNameEdit));
        EXPECT_EQ(session.saves, 1);
    }));
    std::vector<SavedPrinter> saved = savedList();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, u"A");
}

TEST_F(PrinterSettingsWindowTest, FailedSaveKeepsListAndFile)
{
    ASSERT_TRUE(savePrinterSettings({networkPrinter(u"A", u"k|P1")}, nullptr));
    const std::string before = user.readSettingsFile();
    // The hook is installed before the window opens, so every save in this test goes through it.
    // The expected error box shows that the write fails.
    setAtomicWriteFaultHook([](const std::string&) { return false; });
    ASSERT_TRUE(session.run([&](SettingsWindow& w) {
        w.fillForm(QStringLiteral("B"), QStringLiteral("k|P2"), QStringLiteral("127.0.0.9"));
        w.click(ids::kSaveButton);
        ASSERT_EQ(session.boxes.size(), 1u);
        // Only the prefix is fixed; the rest of the text carries the failure detail.
        EXPECT_TRUE(session.boxes[0].text.startsWith(QStringLiteral("Could not atomically save printer settings: ")));
        EXPECT_EQ(session.boxes[0].icon, MessageIcon::Error);
        EXPECT_EQ(session.boxes[0].caption, kCaption);
        EXPECT_EQ(session.boxes[0].owner, w.widget());
        // The new entry that failed to save is not added to the list.
        EXPECT_EQ(w.list()->count(), 1);

        // A failed removal puts the entry back.
        session.boxes.clear();
        w.selectLine(0);
        session.answers = {MessageAnswer::Yes};
        w.click(ids::kRemoveSelected);
        // Two boxes appear, the Yes/No question and then the error, and the removed entry is back
        // in the list.
        EXPECT_EQ(session.boxes.size(), 2u);
        EXPECT_EQ(w.list()->count(), 1);
    }));
    setAtomicWriteFaultHook({});
    EXPECT_EQ(session.saves, 0);
    EXPECT_EQ(user.readSettingsFile(), before);
}

TEST_F(PrinterSettingsWindowTest, UnreadableFileKeepsTheWindowClosed)
{
    // The content is not in the protected format, so loading fails before any window is shown.
    user.writeSettingsFile("not a protected file");
    // run returns false because its timer finds no visible window, and the script never runs.
    EXPECT_FALSE(session.run([](SettingsWindow&) {}));
    ASSERT_EQ(session.boxes.size(), 1u);
    EXPECT_EQ(session.boxes[0].text,
              QStringLiteral("Windows could not decrypt printer settings for this user. The file has been preserved."));
    EXPECT_EQ(session.boxes[0].caption, kCaption);
    EXPECT_EQ(session.boxes[0].icon, MessageIcon::Error);
    // The error box has no owner because no window exists and no owner was passed.
    EXPECT_EQ(session.boxes[0].owner, nullptr);
}

}  // namespace
}  // namespace kestrova
