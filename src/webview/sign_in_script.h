#pragma once
// The script injected into the admin web application after every successful navigation:
// it types the saved sign-in into the login form (also into forms the page builds later)
// and reports a typed sign-in back with window.chrome.webview.postMessage as
// Base64(UTF-8 user name) '|' Base64(UTF-8 password). It installs its listeners, its
// observer and its 800 ms timer once per document.

#include <string>

namespace kestrova {

// The script for the given sign-in (UTF-8 text, ready to run).
std::string buildSignInScript(const std::u16string& username, const std::u16string& password);
// The script for the current savedUsername / savedPassword.
std::string SignInScript();

// Wraps a script so that it runs only in a document of the given origin ("https://host" or
// "https://host:port", as location.origin spells it). The check happens in the page when the
// script starts, so a document that replaced the admin page between the decision to inject
// and the script's arrival gets nothing. False when the origin holds characters that have
// no place in an origin (the script is then not to be run at all).
bool restrictScriptToOrigin(const std::string& origin, const std::string& script, std::string& guarded);

}  // namespace kestrova
