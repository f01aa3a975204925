// The PIN prompt: how a code is accepted or refused, what closes the prompt, prompts on top
// of each other, and an application quit that arrives while a prompt waits.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <vector>

#include "app/qt/code_prompt.h"
#include "shell_test_support.h"

namespace kestrova::test {
namespace {

const QString kTitle = "Exit Kestrova";
const QString kPrompt = "Enter PIN to close the program";

class CodePromptTest : public ::testing::Test {
protected:
    void SetUp() override { owner.resize(600, 400), owner.show(); }

    bool prompt(const QString& expected = "6294") { return PromptForCode(&owner, kTitle, kPrompt, expected); }

    QWidget owner;
    MessageRecorder messages;
};

TEST_F(CodePromptTest, ShowsASmallStayOnTopPromptOwnedByTheCaller)
{
    whenPromptOpens([this](CodePromptWindow& window) {
        EXPECT_EQ(window.windowTitle(), kTitle);
        EXPECT_EQ(window.parentWidget(), &owner);
        EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(window.size(), QSize(395, 195));
        EXPECT_EQ(window.minimumSize(), window.maximumSize());  // not resizable
        EXPECT_FALSE(window.isModal());

        auto* label = window.findChild<QLabel*>("codeLabel");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), kPrompt);
        EXPECT_EQ(label->geometry(), QRect(24, 22, 330, 24));
        QLineEdit* input = promptInput(window);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(input->alignment() & Qt::AlignHCenter);
        EXPECT_EQ(input->geometry(), QRect(24, 54, 330, 32));
        EXPECT_EQ(window.focusWidget(), input);
        QPushButton* confirm = promptConfirm(window);
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->text(), "Confirm");
        EXPECT_TRUE(confirm->isDefault());
        EXPECT_EQ(confirm->geometry(), QRect(24, 100, 330, 34));
        window.close();
    });
    EXPECT_FALSE(prompt());
}

// Enter in the input does exactly what a click on Confirm does.
TEST_F(CodePromptTest, TheRightCodeIsAcceptedByEnterOrByConfirm)
{
    for (bool useEnter : {true, false}) {
        SCOPED_TRACE(useEnter ? "Enter" : "Confirm");
        QPointer<CodePromptWindow> opened;
        whenPromptOpens([&](CodePromptWindow& window) {
            opened = &window;
            if (useEnter) {
                typeCode(window, "6294");
            } else {
                QTest::keyClicks(promptInput(window), "6294");
                QTest::mouseClick(promptConfirm(window), Qt::LeftButton);
            }
        });
        EXPECT_TRUE(prompt());
        EXPECT_TRUE(messages.shown().empty());
        EXPECT_TRUE(opened.isNull()) << "the prompt window outlived its call";
    }
}

TEST_F(CodePromptTest, EscapeLeavesThePromptOpen)
{
    whenPromptOpens([](CodePromptWindow& window) {
        QTest::keyClicks(promptInput(window), "6294");
        QTest::keyClick(promptInput(window), Qt::Key_Escape);
        QTest::qWait(50);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.finished());
        EXPECT_EQ(promptInput(window)->text(), "6294");
        QTest::keyClick(promptInput(window), Qt::Key_Return);
    });
    EXPECT_TRUE(prompt());
}

// Anything but the exact code is refused with the warning; the input is emptied and gets
// the focus back, the prompt stays open and can still be answered.
TEST_F(CodePromptTest, AnyOtherTextIsRefusedAndThePromptStaysOpen)
{
    // Set rather than typed: not every one of them can be typed key by key.
    const std::vector<QString> wrongCodes = {" 6294", "6294 ", "629", "62945", "", "\u0666294",
                                             QString::fromUtf8("６２９４")};
    for (const QString& wrong : wrongCodes) {
        SCOPED_TRACE(wrong.toStdString());
        MessageRecorder recorder;
        // While the warning is up the focus goes elsewhere; the prompt must take it back.
        recorder.onShown([](const ShownMessage& message) {
            if (auto* window = qobject_cast<CodePromptWindow*>(message.owner)) promptConfirm(*window)->setFocus();
        });
        whenPromptOpens([&](CodePromptWindow& window) {
            promptInput(window)->setText(wrong);
            QTest::keyClick(promptInput(window), Qt::Key_Return);
            ASSERT_EQ(recorder.shown().size(), 1u);
            const ShownMessage& warning = recorder.shown().front();
            EXPECT_EQ(warning.text, "Invalid key or PIN.");
            EXPECT_EQ(warning.caption, "Kestrova");
            EXPECT_EQ(warning.icon, MessageIcon::Warning);
            EXPECT_EQ(warning.buttons, MessageButtons::Ok);
            EXPECT_EQ(warning.owner, &window);
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(promptInput(window)->text().isEmpty());
            EXPECT_EQ(window.focusWidget(), promptInput(window));
            typeCode(window, "6294");  // unlimited retries
        });
        EXPECT_TRUE(prompt());
    }
}

// Only the first 127 characters count: a long code can be matched by a longer input, and a
// short code is never matched by anything longer than itself.
TEST_F(CodePromptTest, AtMost127CharactersAreCompared)
{
    const QString code127 = QString(126, 'x') + 'y';
    struct Case {
        const char* name;
        QString expected;
        QString typed;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"127 typed, 127 expected", code127, code127, true},
        {"128 typed, first 127 expected", code127, code127 + 'z', true},
        {"128 typed, 128 expected", code127 + 'z', code127 + 'z', false},
        {"128 typed starting with the short code", "6294", "6294" + QString(124, ' '), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder recorder;
        whenPromptOpens([&](CodePromptWindow& window) {
            typeCode(window, c.typed);
            if (!c.accepted) {
                EXPECT_EQ(recorder.shown().size(), 1u);
                window.close();
            }
        });
        EXPECT_EQ(prompt(c.expected), c.accepted);
    }
}

// The close box (or Alt+F4, or any close request) ends the prompt with "not accepted" and
// without a message.
TEST_F(CodePromptTest, ClosingThePromptRefusesSilently)
{
    for (bool throughWindowSystem : {true, false}) {
        SCOPED_TRACE(throughWindowSystem ? "window system close" : "widget close");
        whenPromptOpens([&](CodePromptWindow& window) {
            QTest::keyClicks(promptInput(window), "6294");
            if (throughWindowSystem) {
                window.windowHandle()->close();
            } else {
                window.close();
            }
        });
        EXPECT_FALSE(prompt());
        EXPECT_TRUE(messages.shown().empty());
    }
}

// A second prompt opened while the first waits runs on top of it; each keeps its own input
// and result, and the inner one returns first.
TEST_F(CodePromptTest, StackedPromptsReturnIndependentlyInnermostFirst)
{
    std::vector<QString> order;
    bool innerResult = false;
    whenPromptOpens(
        [&](CodePromptWindow& outer) {
            QTest::keyClicks(promptInput(outer), "1111");
            whenPromptOpens([](CodePromptWindow& inner) { typeCode(inner, "6294"); }, "Printer Settings");
            innerResult = PromptForCode(&owner, "Printer Settings", "Enter PIN to manage printers", "6294");
            order.push_back("inner");
            EXPECT_TRUE(outer.isVisible());
            EXPECT_EQ(promptInput(outer)->text(), "1111");
            outer.close();
        },
        kTitle);
    const bool outerResult = prompt();
    order.push_back("outer");
    EXPECT_TRUE(innerResult);
    EXPECT_FALSE(outerResult);
    EXPECT_EQ(order, (std::vector<QString>{"inner", "outer"}));
}

// The owner stays usable: its events, timers and queued calls keep running meanwhile.
TEST_F(CodePromptTest, TheOwnerKeepsWorkingWhileThePromptWaits)
{
    auto* button = new QPushButton("other", &owner);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    whenPromptOpens([&](CodePromptWindow& window) {
        QTest::mouseClick(button, Qt::LeftButton);
        bool queuedRan = false;
        QMetaObject::invokeMethod(&owner, [&] { queuedRan = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(waitFor([&] { return queuedRan; }));
        EXPECT_TRUE(owner.isEnabled());
        window.close();
    });
    EXPECT_FALSE(prompt());
    EXPECT_EQ(clicks, 1);
}

TEST_F(CodePromptTest, AnOwnerDestroyedWhileThePromptWaitsEndsItRefused)
{
    auto* transientOwner = new QWidget;
    transientOwner->show();
    whenPromptOpens([&](CodePromptWindow&) { delete transientOwner; });
    EXPECT_FALSE(PromptForCode(transientOwner, kTitle, kPrompt, "6294"));
}

// An application exit requested while a prompt waits ends the prompt (not accepted) and
// still reaches the application's outer loop with its exit code.
TEST_F(CodePromptTest, AQuitTakenByThePromptLoopIsPassedOn)
{
    whenPromptOpens([](CodePromptWindow& window) {
        QTest::keyClicks(promptInput(window), "6294");
        QCoreApplication::exit(7);
    });
    EXPECT_FALSE(prompt());
    EXPECT_EQ(findOpenPrompt(), nullptr);

    // The outer loop, started afterwards, receives the request that the prompt passed on.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    fallback.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 7);
}

}  // namespace
}  // namespace kestrova::test
