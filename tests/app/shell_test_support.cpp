/*
 * Implements the shell suites' helpers: UserDirectories points the user's environment variables
 * into a temporary directory and puts back what it found, MessageRecorder is the message presenter
 * for its lifetime, and the prompt helpers find, wait for and drive CodePromptWindow top-levels.
 * Waiting is polling through waitFor, which processes events meanwhile so prompts can open.
 * whenPromptOpens starts its search from a zero timer, so it runs only once an event loop does,
 * such as a prompt's own.
 */
#include "shell_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>

namespace kestrova::test {

UserDirectories::UserDirectories()
{
    // Without a directory nothing is set, so the destructor has nothing to restore.
    if (!dir.isValid()) {
        ADD_FAILURE() << "no temporary directory";
        return;
    }
    for (const QString& path : {home(), runtime(), dataHome(), configHome()}) {
        QDir().mkpath(path);
    }
    // XDG_RUNTIME_DIR is expected to be accessible by its owner only.
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set("HOME", home());
    set("XDG_RUNTIME_DIR", runtime());
    set("XDG_DATA_HOME", dataHome());
    set("XDG_CONFIG_HOME", configHome());
    set("USER", userName());
    // With LOGNAME gone, USER is the only user name left in the environment.
    unset("LOGNAME");
}

UserDirectories::~UserDirectories()
{
    // Each remembered variable gets its value from before the object back, or is removed again if
    // it was not set then.
    for (const auto& [name, value] : saved) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

void UserDirectories::remember(const char* name)
{
    // Only the first change of a name records, so later set or unset calls keep the value from
    // before the object.
    if (saved.count(name) == 0) {
        saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
}

void UserDirectories::set(const char* name, const QString& value)
{
    // Remembering must come first, or the saved value would already be the new one.
    remember(name);
    qputenv(name, value.toUtf8());
}

void UserDirectories::unset(const char* name)
{
    remember(name);
    qunsetenv(name);
}

MessageRecorder::MessageRecorder(MessageAnswer answer) : answer(answer)
{
    // The presenter captures this; the destructor clears it so no box reaches a destroyed
    // recorder.
    setMessagePresenter([this](const ShownMessage& message) {
        messages.push_back(message);
        if (shownHook) shownHook(message);
        return this->answer;
    });
}

MessageRecorder::~MessageRecorder() { setMessagePresenter(nullptr); }

CodePromptWindow* findOpenPrompt(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* prompt = qobject_cast<CodePromptWindow*>(widget);
        // An answered prompt may still be visible; finished() keeps it from being returned.
        if (prompt != nullptr && prompt->isVisible() && !prompt->finished() &&
            (title.isEmpty() || prompt->windowTitle() == title)) {
            return prompt;
        }
    }
    return nullptr;
}

CodePromptWindow* waitForPrompt(const QString& title, int timeoutMs)
{
    CodePromptWindow* found = nullptr;
    // The last evaluation's result is returned, null when no prompt appeared by the deadline.
    waitFor([&] { return (found = findOpenPrompt(title)) != nullptr; }, timeoutMs);
    return found;
}

void whenPromptOpens(std::function<void(CodePromptWindow&)> action, const QString& title)
{
    // The zero timer fires once the caller returns to an event loop, for example the modal loop of
    // a prompt a click just opened.
    QTimer::singleShot(0, [action = std::move(action), title] {
        CodePromptWindow* prompt = waitForPrompt(title);
        if (prompt == nullptr) {
            ADD_FAILURE() << "no PIN prompt opened: " << title.toStdString();
            return;
        }
        action(*prompt);
    });
}

QLineEdit* promptInput(CodePromptWindow& prompt) { return prompt.findChild<QLineEdit*>("codeInput"); }

QPushButton* promptConfirm(CodePromptWindow& prompt) { return prompt.findChild<QPushButton*>("IDOK"); }

void typeCode(CodePromptWindow& prompt, const QString& text)
{
    QLineEdit* input = promptInput(prompt);
    // On a null input the assertion returns from this function.
    ASSERT_NE(input, nullptr);
    QTest::keyClicks(input, text);
    QTest::keyClick(input, Qt::Key_Return);
}

QWidget* findTopLevel(const QString& objectName)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == objectName) return widget;
    }
    return nullptr;
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

}  // namespace kestrova::test
