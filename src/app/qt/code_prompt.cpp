#include "app/qt/code_prompt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <utility>

#include "app/qt/code_prompt_window.h"
#include "app/qt/message_presenter.h"
#include "app/qt/shell_globals.h"

namespace kestrova {

CodePromptWindow::CodePromptWindow(QWidget* owner, const QString& title, const QString& prompt, QString expected)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      expected(std::move(expected))
{
    setObjectName("KestrovaCodePrompt");
    setWindowTitle(title);
    setFixedSize(395, 195);

    label = new QLabel(prompt, this);
    label->setObjectName("codeLabel");
    label->setGeometry(24, 22, 330, 24);

    input = new QLineEdit(this);
    input->setObjectName("codeInput");
    input->setGeometry(24, 54, 330, 32);
    input->setEchoMode(QLineEdit::Password);
    input->setAlignment(Qt::AlignCenter);

    confirmButton = new QPushButton("Confirm", this);
    confirmButton->setObjectName("IDOK");
    confirmButton->setGeometry(24, 100, 330, 34);
    confirmButton->setDefault(true);  // Enter in the input confirms as well
    connect(confirmButton, &QPushButton::clicked, this, &CodePromptWindow::confirm);

    input->setFocus();
}

void CodePromptWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (!promptDone) {
        finish(false);
    }
}

void CodePromptWindow::confirm()
{
    if (promptDone) {
        return;
    }
    // Exactly the typed code units, no trimming or folding; a longer input is cut first,
    // so it can never equal a short code.
    if (input->text().left(kMaxCodeLength) == expected) {
        finish(true);
        return;
    }
    QPointer<CodePromptWindow> self(this);
    showMessageBox(this, "Invalid key or PIN.", "Kestrova", MessageIcon::Warning);
    if (self.isNull() || promptDone) {
        return;  // closed while the warning was up
    }
    input->clear();
    input->setFocus();
}

void CodePromptWindow::finish(bool accepted)
{
    codeAccepted = accepted;
    promptDone = true;
    hide();
    emit answered();
}

bool PromptForCode(const QString& title, const QString& prompt, const QString& expected)
{
    return PromptForCode(mainWindow(), title, prompt, expected);
}

bool PromptForCode(QWidget* owner, const QString& title, const QString& prompt, const QString& expected)
{
    QPointer<CodePromptWindow> window = new CodePromptWindow(owner, title, prompt, expected);

    QEventLoop loop;
    QObject::connect(window, &CodePromptWindow::answered, &loop, &QEventLoop::quit);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);  // its owner went away
    window->show();
    window->raise();
    window->activateWindow();

    // While the application is already quitting, exec returns at once and nothing runs in
    // this loop; the quit is still pending for the outer loops then.
    bool loopRan = false;
    QTimer::singleShot(0, &loop, [&loopRan] { loopRan = true; });
    const int exitCode = loop.exec();

    if (window.isNull()) {
        return false;
    }
    const bool answered = window->finished();
    const bool accepted = answered && window->accepted();
    delete window.data();

    if (!answered && loopRan) {
        // The loop ended because the application was told to exit while the prompt was
        // open. The prompt does not swallow that request: hand it on to the outer loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
    }
    return accepted;
}

}  // namespace kestrova
