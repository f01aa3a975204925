/*
 * A test driver for the modal printer settings window. It creates one process-wide QApplication
 * and gives helpers that operate the window's controls by object name, with real mouse clicks
 * where a user would click. SettingsWindowSession installs a message presenter that records each
 * box and answers it. It then queues a zero-delay timer before opening the window, so that the
 * script runs inside the window's modal loop. After the script, the driver waits for Close to
 * become enabled and closes the window, which ends the modal call.
 */
#include "settings_window_driver.h"

#include <gtest/gtest.h>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "settings/qt/printer_settings_window.h"

namespace kestrova::testing {

namespace ids = printer_settings_controls;

QApplication& testApplication()
{
    // These are statics because QApplication keeps references to argc and argv for its whole
    // lifetime. The application is never deleted.
    static int argc = 1;
    static char name[] = "settings_ui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

void SettingsWindow::setText(const char* id, const QString& text) const
{
    QLineEdit* field = edit(id);
    ASSERT_NE(field, nullptr) << id;
    field->setText(text);
}

void SettingsWindow::click(const char* id) const
{
    QPushButton* target = button(id);
    ASSERT_NE(target, nullptr) << id;
    QTest::mouseClick(target, Qt::LeftButton);
}

void SettingsWindow::chooseConnection(int index) const
{
    connection()->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which fires only on a user's choice, so it is
    // emitted by hand.
    emit connection()->activated(index);
}

void SettingsWindow::selectLine(int row) const
{
    QListWidget* lines = list();
    QListWidgetItem* item = lines->item(row);
    ASSERT_NE(item, nullptr) << row;
    // Clicking the item's centre makes the selection go through the view, as a user's click would.
    QTest::mouseClick(lines->viewport(), Qt::LeftButton, Qt::NoModifier, lines->visualItemRect(item).center());
}

QStringList SettingsWindow::lines() const
{
    QStringList result;
    for (int i = 0; i < list()->count(); ++i) result << list()->item(i)->text();
    return result;
}

void SettingsWindow::fillForm(const QString& name, const QString& key, const QString& destination, int connection,
                              const QString& port, const QString& copies) const
{
    setText(ids::kNameEdit, name);
    setText(ids::kKeyEdit, key);
    chooseConnection(connection);
    setText(ids::kDestinationEdit, destination);
    setText(ids::kPortEdit, port);
    setText(ids::kCopiesEdit, copies);
}

SettingsWindowSession::SettingsWindowSession()
{
    testApplication();
    setMessagePresenter([this](const ShownMessage& message) {
        boxes.push_back(message);
        // Ok boxes are answered Ok without touching the queue. Any other box takes the next queued
        // answer, or No when the queue is empty.
        if (message.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
        if (answers.empty()) return MessageAnswer::No;
        MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

SettingsWindowSession::~SettingsWindowSession() { setMessagePresenter({}); }

bool SettingsWindowSession::run(const std::function<void(SettingsWindow&)>& script, QWidget* owner)
{
    bool opened = false;
    // A timer of this call only: it cannot fire in a later test when the window never opens.
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
        QWidget* found = nullptr;
        // Takes the last visible top-level widget that carries the window's object name.
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->objectName() == QLatin1String(ids::kWindow) && candidate->isVisible()) found = candidate;
        }
        // With no window found, opened stays false and run returns false.
        if (found == nullptr) return;
        opened = true;
        QPointer<QWidget> guard(found);
        SettingsWindow window(found);
        script(window);
        if (!guard) return;  // the script made the window go away
        QPointer<QPushButton> close = window.button(ids::kCloseButton);
        // Waits up to 30 s for Close to be enabled, that is, for any running test print to end,
        // because closing is refused while a print is busy. A destroyed button also ends the wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !close || close->isEnabled(); }, 30000));
        if (guard) guard->close();
    });
    start.start(0);
    // The timer queued above fires inside this call's modal loop.
    openPrinterSettingsWindow(
        owner,
        [this] {
            ++saves;
            if (onSaved) onSaved();
        },
        [this] { ++testPrinted; });
    return opened;
}

}  // namespace kestrova::testing
