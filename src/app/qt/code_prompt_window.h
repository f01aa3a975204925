#pragma once
// The window of one PIN prompt: a label, a masked input and "Confirm".

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrova {

class CodePromptWindow : public QDialog {
    Q_OBJECT
public:
    CodePromptWindow(QWidget* owner, const QString& title, const QString& prompt, QString expected);

    bool accepted() const { return codeAccepted; }
    bool finished() const { return promptDone; }

signals:
    // The prompt is over: the code was accepted or the prompt was closed.
    void answered();

public slots:
    // Escape and every other rejection leave the prompt open; only the close box ends it.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void confirm();
    void finish(bool accepted);

    QString expected;
    QLabel* label = nullptr;
    QLineEdit* input = nullptr;
    QPushButton* confirmButton = nullptr;
    bool codeAccepted = false;
    bool promptDone = false;
};

}  // namespace kestrova
