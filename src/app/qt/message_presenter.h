#pragma once
// Every message box of the shell goes through here, so GUI tests can read and answer them.

#include <QString>
#include <functional>

class QWidget;

namespace kestrova {

enum class MessageIcon { Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo };  // YesNo has No as the default button
enum class MessageAnswer { Ok, Yes, No };

struct ShownMessage {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
};

// Shows a modal message box owned by owner (may be null) and returns the answer.
MessageAnswer showMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                             MessageButtons buttons = MessageButtons::Ok);

// Test seam: while set, boxes are not shown; the function receives each one and answers it.
void setMessagePresenter(std::function<MessageAnswer(const ShownMessage&)> presenter);

}  // namespace kestrova
