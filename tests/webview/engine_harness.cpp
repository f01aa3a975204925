#include "engine_harness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "test_ca.h"
#include "webview/saved_sign_in.h"

namespace kestrova::webtest {

namespace {

void run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

QWidget* inputTarget(QWebEngineView* view)
{
    return view->focusProxy() != nullptr ? view->focusProxy() : view;
}

}  // namespace

EngineHome::EngineHome(const std::string& caPem) : path_(kestrova::test::makeTemporaryDirectory("kestrova-engine-home-"))
{
    const std::string database = path_ + "/.pki/nssdb";
    run("mkdir -p '" + database + "'");
    run("certutil -N -d 'sql:" + database + "' --empty-password");
    run("certutil -A -d 'sql:" + database + "' -n 'Kestrova Test CA' -t 'C,,' -i '" + caPem + "'");
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
}

EngineHome::~EngineHome()
{
    kestrova::test::removeDirectoryTree(path_);
}

bool readCredentialsFile(std::string& usernameUtf8, std::string& passwordUtf8)
{
    std::string blob;
    std::string plain;
    bool notFound = false;
    int error = 0;
    return readWholeFile(credentialsFilePath(), 1 << 20, blob, notFound, error) && unprotectData(blob, plain, error) &&
           decodeSignInContent(plain, usernameUtf8, passwordUtf8);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs)
{
    if (page == nullptr) return {};
    struct Result {
        bool done = false;
        QVariant value;
    };
    auto result = std::make_shared<Result>();
    page->runJavaScript(script, [result](const QVariant& value) {
        result->value = value;
        result->done = true;
    });
    QPointer<QWebEnginePage> guard(page);
    (void)QTest::qWaitFor([&] { return result->done || guard.isNull(); }, timeoutMs);
    return result->value;
}

bool waitForScript(QWebEnginePage* page, const QString& condition, int timeoutMs)
{
    return waitUntil([&] { return evaluate(page, QStringLiteral("!!(") + condition + QStringLiteral(")"), 2000).toBool(); },
                     timeoutMs);
}

QString jsString(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString fieldValue(QWebEnginePage* page, const QString& selector)
{
    const QVariant value = evaluate(page, QStringLiteral("(()=>{const e=document.querySelector(%1);"
                                                         "return e?e.value:'<missing>'})()")
                                              .arg(jsString(selector)));
    return value.isValid() ? value.toString() : QStringLiteral("<no answer>");
}

bool typeInto(QWebEngineView* view, const QString& selector, const QString& text)
{
    evaluate(view->page(), QStringLiteral("document.querySelector(%1).focus()").arg(jsString(selector)));
    QWidget* target = inputTarget(view);
    // ASCII as key presses; anything else the way an input method delivers it, as committed
    // text (surrogate pairs stay together).
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QString character = text.mid(i, text.at(i).isHighSurrogate() ? 2 : 1);
        i += character.size() - 1;
        if (character.at(0).unicode() < 0x80) {
            QTest::sendKeyEvent(QTest::Press, target, Qt::Key_unknown, character, Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, target, Qt::Key_unknown, character, Qt::NoModifier);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(character);
            QCoreApplication::sendEvent(target, &commit);
        }
    }
    // Scripts can overtake input on its way to the page; the next step may move the focus,
    // so wait until the keys have landed.
    return waitUntil([&] {
        return evaluate(view->page(), QStringLiteral("document.querySelector(%1).value.endsWith(%2)")
                                          .arg(jsString(selector), jsString(text)))
            .toBool();
    });
}

void pressEnter(QWebEngineView* view)
{
    QTest::keyClick(inputTarget(view), Qt::Key_Return);
}

void clickOn(QWebEngineView* view, const QString& selector)
{
    const QVariantList box = evaluate(view->page(), QStringLiteral("(()=>{const r=document.querySelector(%1)"
                                                                   ".getBoundingClientRect();"
                                                                   "return [r.left+r.width/2,r.top+r.height/2]})()")
                                                        .arg(jsString(selector)))
                                 .toList();
    if (box.size() != 2) return;
    const QPoint point(qRound(box.at(0).toDouble()), qRound(box.at(1).toDouble()));
    QTest::mouseClick(inputTarget(view), Qt::LeftButton, Qt::NoModifier, point);
}

}  // namespace kestrova::webtest
