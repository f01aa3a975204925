#pragma once
// Driving the real browser engine from tests: a throwaway HOME whose NSS database trusts
// the test CA (the way the engine trusts certificates on Linux), waiting on conditions,
// running JavaScript in the page, and typing and clicking through the view like a user.

#include <QString>
#include <QVariant>
#include <functional>
#include <ostream>
#include <string>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

class QWebEnginePage;
class QWebEngineView;

namespace kestrova::webtest {

// Creates a temporary HOME holding $HOME/.pki/nssdb that trusts caPem for servers, points
// HOME at it and clears the XDG variables, so the data directory, the protection key and
// the browser profile all live inside it. Removes it again on destruction. Must exist
// before the QApplication: the engine reads the database from HOME when it starts.
class EngineHome {
public:
    explicit EngineHome(const std::string& caPem);
    ~EngineHome();
    EngineHome(const EngineHome&) = delete;
    EngineHome& operator=(const EngineHome&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The user name and password in credentials.dat, read through the protection layer; false
// when the file is missing or cannot be opened.
bool readCredentialsFile(std::string& usernameUtf8, std::string& passwordUtf8);

// Processes events until condition holds or timeoutMs passed; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000);

// Runs script in the page's main world and returns its result (invalid on time-out).
QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs = 10000);
// evaluate() until it gives true.
bool waitForScript(QWebEnginePage* page, const QString& condition, int timeoutMs = 15000);

// A JavaScript string literal for text.
QString jsString(const QString& text);
// The value of the input matching selector, or "<missing>".
QString fieldValue(QWebEnginePage* page, const QString& selector);

// Focuses the element, then types text key by key into the view, as a keyboard would, and
// waits until the text has arrived in the element (false when it did not).
bool typeInto(QWebEngineView* view, const QString& selector, const QString& text);
void pressEnter(QWebEngineView* view);
// A left click in the middle of the element.
void clickOn(QWebEngineView* view, const QString& selector);

}  // namespace kestrova::webtest
