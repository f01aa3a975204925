/*
 * Shows a small PIN window and runs its own message loop until the window is answered or closed.
 * PromptForCode keeps a CodePromptState on its stack and passes its address through
 * CreateWindowExW. CodePromptProc stores that address in the window's user data on WM_CREATE and
 * reads it back for every later message. A correct entry sets both accepted and done; closing the
 * window sets only done. The loop stops on done, and the window procedure must not reach the state
 * after PromptForCode returns.
 */
#include "app/win32/code_prompt.h"

#include "app/win32/shell_state.h"

namespace kestrova {

namespace {

// Lives for one prompt: done ends the loop and accepted is its result.
struct CodePromptState {
    std::wstring prompt;
    std::wstring expected;
    HWND edit = nullptr;
    bool accepted = false;
    bool done = false;
};

constexpr int kReadUnits = 128;  // buffer size; at most 127 characters are compared

void registerPromptClass()
{
    // Registration is attempted only on the first prompt; later prompts reuse the class.
    static bool attempted = false;
    if (attempted) return;
    attempted = true;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = CodePromptProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kCodePromptClass;
    RegisterClassW(&windowClass);
}

void createControls(HWND window, CodePromptState& state)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    CreateWindowExW(0, L"STATIC", state.prompt.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 24, 22, 330, 24, window,
                    nullptr, instance, nullptr);
    // ES_PASSWORD shows masking characters in place of the typed PIN.
    state.edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                 WS_CHILD | WS_VISIBLE | ES_CENTER | ES_PASSWORD | ES_AUTOHSCROLL, 24, 54, 330, 32,
                                 window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCodePromptInput)), instance,
                                 nullptr);
    // With BS_DEFPUSHBUTTON, pressing Enter in the input sends IDOK through IsDialogMessageW, just
    // as a click on Confirm does.
    CreateWindowExW(0, L"BUTTON", L"Confirm", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 24, 100, 330, 34, window,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
    SetFocus(state.edit);
}

void confirm(HWND window, CodePromptState& state)
{
    // GetWindowTextW copies at most 127 characters plus the terminator; anything typed beyond that
    // is not compared.
    wchar_t typed[kReadUnits] = {};
    GetWindowTextW(state.edit, typed, kReadUnits);
    if (std::wstring(typed) == state.expected) {
        state.accepted = true;
        state.done = true;
        // done is set before DestroyWindow, so the loop in PromptForCode stops once this message
        // has been dispatched.
        DestroyWindow(window);
        return;
    }
    MessageBoxW(window, L"Invalid key or PIN.", L"Kestrova", MB_OK | MB_ICONWARNING);
    // A wrong entry clears the input and keeps the prompt open for another try; the number of
    // tries is not limited.
    SetWindowTextW(state.edit, L"");
    SetFocus(state.edit);
}

}  // namespace

LRESULT CALLBACK CodePromptProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This is null for messages before WM_CREATE and after PromptForCode has cleared it, hence the
    // null checks below.
    auto* state = reinterpret_cast<CodePromptState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            state = static_cast<CodePromptState*>(create->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            createControls(window, *state);
            return 0;
        }
        case WM_COMMAND:
            // Confirm clicked or Enter (the default button); the input's notifications carry
            // the same id with a non-zero code and are not ours.
            if (wParam == IDOK && state != nullptr) {
                confirm(window, *state);
                return 0;
            }
            break;
        case WM_CLOSE:
            // Closing from the caption or with Alt+F4 ends the prompt with accepted still false.
            if (state != nullptr) state->done = true;
            DestroyWindow(window);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool PromptForCode(const std::wstring& title, const std::wstring& prompt, const std::wstring& expected)
{
    registerPromptClass();
    CodePromptState state;
    state.prompt = prompt;
    state.expected = expected;

    // The prompt is top-most and owned by the main window. &state reaches WM_CREATE as
    // lpCreateParams.
    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kCodePromptClass, title.c_str(),
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 395, 195,
                                  mainWindow.load(), nullptr, GetModuleHandleW(nullptr), &state);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG message;
    while (!state.done) {
        // GetMessageW returns 0 for WM_QUIT and -1 on error; both end this loop.
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The outer loop must still see the quit request.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got < 0) break;
        // IsDialogMessageW gives Tab and Enter their dialog meaning inside the prompt.
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The window may outlive a loop ended by quit; its procedure must not reach the state then.
    if (!state.done && IsWindow(window)) {
        // The user data is cleared first, so the destroy messages see a null state.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    return state.accepted;
}

}  // namespace kestrova
