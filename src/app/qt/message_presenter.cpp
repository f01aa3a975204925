/*
 * Routes every shell message either to an installed test presenter or to a real QMessageBox, and
 * turns the box's outcome into a MessageAnswer. The presenter sits in one function-local static
 * slot that both setMessagePresenter and showMessageBox reach through installedPresenter.
 */
#include "app/qt/message_presenter.h"

#include <QMessageBox>
#include <utility>

namespace kestrova {

namespace {

std::function<MessageAnswer(const ShownMessage&)>& installedPresenter()
{
    static std::function<MessageAnswer(const ShownMessage&)> presenter;
    return presenter;
}

QMessageBox::Icon boxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the four listed icons, which then shows no icon.
    return QMessageBox::NoIcon;
}

}  // namespace

MessageAnswer showMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                             MessageButtons buttons)
{
    // A copy, so that a presenter may replace itself while it answers.
    if (auto presenter = installedPresenter()) {
        return presenter(ShownMessage{owner, text, caption, icon, buttons});
    }

    const bool yesNo = buttons == MessageButtons::YesNo;
    QMessageBox box(boxIcon(icon), caption, text, yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    owner);
    // Like a box owned by a window: that window waits, the rest of the program does not.
    if (owner != nullptr) {
        box.setWindowModality(Qt::WindowModal);
    }
    if (yesNo) {
        // No is both the default and the escape button, so pressing Enter or Escape without a
        // choice answers No.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    box.exec();
    if (!yesNo) {
        return MessageAnswer::Ok;
    }
    // Only a click on Yes gives Yes; every other way of ending the box gives No.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? MessageAnswer::Yes : MessageAnswer::No;
}

void setMessagePresenter(std::function<MessageAnswer(const ShownMessage&)> presenter)
{
    installedPresenter() = std::move(presenter);
}

}  // namespace kestrova
