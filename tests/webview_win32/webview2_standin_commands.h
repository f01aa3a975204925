#pragma once
// How a test steers the stand-in WebView2 loader inside kestrova.exe: WM_COPYDATA to its
// hidden window, the command in dwData and its argument as UTF-16 text. The answer is the
// message's result.

#include <windows.h>

namespace kestrova::test::standin {

inline constexpr wchar_t kControlWindowClass[] = L"KestrovaWebView2StandIn";
inline constexpr wchar_t kLogVariable[] = L"KESTROVA_WEBVIEW2_STANDIN_LOG";

enum class Command : ULONG_PTR {
    // Argument: the result code in hex ("0" for success). Completes the pending creation step
    // (a success hands over a new object); answers the handler's result.
    CompleteEnvironment = 1,
    CompleteController = 2,
    // Argument: "ok <address>" or "fail <address>" (the address is optional): the browser's
    // document is now that address and every registered handler hears of the completion.
    // Answers the number of handlers called.
    CompleteNavigation = 3,
    // Argument: "<source address>\n<message>"; a JSON message cannot be read as a string.
    // Answers the number of handlers called.
    DeliverStringMessage = 4,
    DeliverJsonMessage = 5,
    // The browser's process ends: its objects refuse every call from now on.
    CrashBrowser = 6,
    // Argument: a failing result code in hex that the next entry-point call returns at once.
    FailNextEntryCall = 7,
    // Objects of the stand-in still alive, and references it holds on the host's handlers.
    LiveObjects = 8,
    HeldHandlers = 9,
};

// The answer when there is nothing to complete or deliver to.
inline constexpr LRESULT kNothingPending = -1;

}  // namespace kestrova::test::standin
