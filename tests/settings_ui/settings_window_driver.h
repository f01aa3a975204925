#pragma once
// Drives the modal printer settings window from inside its own event loop: opens it, hands it
// to a test script, answers its message boxes, and closes it afterwards.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <deque>
#include <functional>
#include <vector>

#include "app/qt/message_presenter.h"
#include "settings/qt/printer_settings_controls.h"

namespace kestrova::testing {

// The one application object of a GUI test process (created on first use, never destroyed).
QApplication& testApplication();

class SettingsWindow {
public:
    explicit SettingsWindow(QWidget* window) : window(window) {}

    QWidget* widget() const { return window; }
    template <typename T>
    T* control(const char* id) const
    {
        return window->findChild<T*>(QString::fromLatin1(id));
    }
    QLineEdit* edit(const char* id) const { return control<QLineEdit>(id); }
    QPushButton* button(const char* id) const { return control<QPushButton>(id); }
    QListWidget* list() const { return control<QListWidget>(printer_settings_controls::kPrinterList); }
    QComboBox* connection() const { return control<QComboBox>(printer_settings_controls::kConnectionBox); }

    void setText(const char* id, const QString& text) const;
    void click(const char* id) const;
    // What the user's choice in the connection box does.
    void chooseConnection(int index) const;
    // What the user's click on a line of the list does.
    void selectLine(int row) const;
    QStringList lines() const;
    // The control that has (or last had) the keyboard focus inside the window.
    QWidget* focused() const { return window->focusWidget(); }

    // Fills the form for one printer.
    void fillForm(const QString& name, const QString& key, const QString& destination, int connection = 0,
                  const QString& port = QStringLiteral("9100"), const QString& copies = QStringLiteral("1")) const;

private:
    QWidget* window;
};

class SettingsWindowSession {
public:
    SettingsWindowSession();
    ~SettingsWindowSession();

    // Opens the settings window over owner and runs script inside its modal loop; closes the
    // window afterwards (after any running test print). Returns whether the window opened.
    bool run(const std::function<void(SettingsWindow&)>& script, QWidget* owner = nullptr);

    std::vector<ShownMessage> boxes;    // every message box, in order
    std::deque<MessageAnswer> answers;  // answers to Yes/No boxes; No when empty
    int saves = 0;                      // onSaved calls
    std::function<void()> onSaved;      // runs on each onSaved call after counting it
    int testPrinted = 0;                // onTestPrinted calls (test prints that reached a printer)
};

}  // namespace kestrova::testing
