#pragma once
// Pages of the admin web application stand-in.

namespace kestrova::webtest {

// A plain sign-in form that posts to /login (answered with 303 to "/").
inline constexpr const char* kLoginPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Admin sign-in</title></head><body>
<form id="login" method="post" action="/login">
  <label>E-mail <input id="user" name="username" type="text" autocomplete="off"></label>
  <label>Password <input id="pass" name="password" type="password" autocomplete="off"></label>
  <button id="submit" type="submit">Sign in</button>
</form>
</body></html>)HTML";

// The user name field already holds text when the page arrives.
inline constexpr const char* kPrefilledPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<form onsubmit="return false">
  <input id="user" name="email" type="email" value="someone-else@example.com">
  <input id="pass" name="password" type="password">
</form>
</body></html>)HTML";

// The page builds its sign-in form only when asked (window.buildForm), long after it has
// loaded, as single-page apps do.
inline constexpr const char* kLateFormPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><div id="root">Loading...</div>
<script>
window.buildForm = () => setTimeout(() => {
  document.getElementById('root').innerHTML =
    '<form onsubmit="return false"><input id="late-user" name="login-user" type="text">' +
    '<input id="late-pass" type="password"><button>Sign in</button></form>';
}, 0);
</script>
</body></html>)HTML";

// Counts what the injected script installs and posts: listeners on the document, 800 ms
// timers, mutation observers and messages. The form does not navigate on submit.
inline constexpr const char* kCountingPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
window.counts = {click: 0, keydown: 0, focusout: 0, interval800: 0, observers: 0, posted: 0};
const addListener = EventTarget.prototype.addEventListener;
EventTarget.prototype.addEventListener = function (type, ...rest) {
  if (this === document && type in window.counts) window.counts[type]++;
  return addListener.call(this, type, ...rest);
};
const realSetInterval = window.setInterval;
window.setInterval = function (callback, ms, ...rest) {
  if (ms === 800) window.counts.interval800++;
  return realSetInterval.call(window, callback, ms, ...rest);
};
const RealObserver = window.MutationObserver;
window.MutationObserver = function (callback) { window.counts.observers++; return new RealObserver(callback); };
const realPost = window.chrome.webview.postMessage;
window.chrome.webview.postMessage = function (message) { window.counts.posted++; return realPost.call(this, message); };
</script></head><body>
<form onsubmit="return false">
  <input id="user" name="username" type="text">
  <input id="pass" name="password" type="password">
</form>
</body></html>)HTML";

}  // namespace kestrova::webtest
