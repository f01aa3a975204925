#pragma once
// Shared pieces of the shell suites: a private set of user directories, an answering
// message presenter, acting on PIN prompts from inside their event loops, and a service
// whose outside world is a closed loopback port.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/qt/code_prompt_window.h"
#include "app/qt/message_presenter.h"
#include "service/printer_service.h"
#include "unreachable_deployment.h"

class QWidget;

namespace kestrova {

// The tests' reach into the service's private state.
class PrinterServiceTestAccess {
public:
    static bool running(PrinterService& service)
    {
        std::lock_guard lock(service.mutex);
        return service.running;
    }
};

}  // namespace kestrova

namespace kestrova::test {

// HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME and USER point into a fresh
// temporary directory for the lifetime of the object; the previous values come back after.
class UserDirectories {
public:
    UserDirectories();
    ~UserDirectories();
    UserDirectories(const UserDirectories&) = delete;
    UserDirectories& operator=(const UserDirectories&) = delete;

    QString root() const { return dir.path(); }
    QString home() const { return dir.path() + "/home"; }
    QString runtime() const { return dir.path() + "/run"; }
    QString dataHome() const { return dir.path() + "/data"; }
    QString configHome() const { return dir.path() + "/config"; }
    QString dataDirectory() const { return dataHome() + "/KestrovaDesktopNative"; }
    QString autostartFile() const { return configHome() + "/autostart/kestrova.desktop"; }
    static QString userName() { return QStringLiteral("kestrova-test"); }

    // Sets one variable for the rest of this object's life (restored with the others).
    void set(const char* name, const QString& value);
    void unset(const char* name);

private:
    void remember(const char* name);

    QTemporaryDir dir;
    std::map<QByteArray, std::optional<QByteArray>> saved;
};

// Answers every message box instead of showing it, and remembers what was shown.
class MessageRecorder {
public:
    explicit MessageRecorder(MessageAnswer answer = MessageAnswer::Ok);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // Runs while a box is "shown", before it is answered.
    void onShown(std::function<void(const ShownMessage&)> hook) { shownHook = std::move(hook); }
    const std::vector<ShownMessage>& shown() const { return messages; }

private:
    MessageAnswer answer;
    std::vector<ShownMessage> messages;
    std::function<void(const ShownMessage&)> shownHook;
};

// The open (not yet answered) prompt with this title, or any open prompt when title is empty.
CodePromptWindow* findOpenPrompt(const QString& title = {});
// Waits until such a prompt is open; null after the deadline.
CodePromptWindow* waitForPrompt(const QString& title = {}, int timeoutMs = 5000);
// Schedules action for when such a prompt is open: the action runs inside the prompt's own
// event loop. If no prompt opens in time, the failure is recorded and nothing runs.
void whenPromptOpens(std::function<void(CodePromptWindow&)> action, const QString& title = {});

QLineEdit* promptInput(CodePromptWindow& prompt);
QPushButton* promptConfirm(CodePromptWindow& prompt);
// Types text into the prompt and presses Enter.
void typeCode(CodePromptWindow& prompt, const QString& text);

// The top-level widget with this object name, or null.
QWidget* findTopLevel(const QString& objectName);

// Runs until predicate holds or the deadline passes, processing events; returns predicate().
bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000);

}  // namespace kestrova::test
