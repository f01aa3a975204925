// The window itself: class, creation of its controls, its procedure and the modal loop.
#include "settings/win32/printer_settings_window.h"

#include <memory>

#include "settings/printer_settings_messages.h"
#include "settings/win32/printer_settings_state.h"

namespace kestrova {

namespace {

// Outer size of the window in pixels. It is used for both creation and centring, and every
// position in kControls fits inside it.
constexpr int kWidth = 680;
constexpr int kHeight = 690;

// Kind picks the window class in className and the base styles in styleFor. DefaultButton differs
// from Button only by BS_DEFPUSHBUTTON, which makes Enter press it through IsDialogMessageW.
enum class Kind { Label, Edit, List, Button, DefaultButton, Combo };

// One row of the control table. id becomes the child's control identifier. When handle is not
// null, it is the PrinterSettingsWindow member that createControls fills with the new HWND.
struct ControlLayout {
    int id;  // 0: no id
    Kind kind;
    const wchar_t* text;
    int x, y, width, height;
    DWORD extraStyle;
    HWND PrinterSettingsWindow::*handle;
};

// Controls are created in this row order. A control the handlers reach through a field must name
// that field here, or the field stays null. Close has no field and is found with GetDlgItem
// instead.
constexpr ControlLayout kControls[] = {
    {0, Kind::Label, L"Configured printers:", 20, 18, 360, 24, 0, nullptr},
    {IDC_PRINTER_LIST, Kind::List, L"", 20, 45, 624, 145, WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
     &PrinterSettingsWindow::list},
    {IDC_NEW_PRINTER, Kind::Button, L"New printer", 20, 198, 120, 32, 0, nullptr},
    {IDC_REMOVE_SELECTED, Kind::Button, L"Remove selected", 150, 198, 145, 32, 0, nullptr},
    {0, Kind::Label, L"Printer name:", 20, 250, 250, 20, 0, nullptr},
    {IDC_NAME_EDIT, Kind::Edit, L"", 20, 272, 624, 30, 0, &PrinterSettingsWindow::nameEdit},
    {0, Kind::Label, L"Print API key:", 20, 315, 250, 20, 0, nullptr},
    {IDC_KEY_EDIT, Kind::Edit, L"", 20, 337, 624, 30, ES_PASSWORD, &PrinterSettingsWindow::keyEdit},
    {0, Kind::Label, L"Number of copies:", 20, 380, 250, 20, 0, nullptr},
    {IDC_COPIES_EDIT, Kind::Edit, L"1", 20, 402, 145, 30, ES_NUMBER, &PrinterSettingsWindow::copiesEdit},
    {0, Kind::Label, L"Connection type:", 190, 380, 250, 20, 0, nullptr},
    {IDC_CONNECTION_BOX, Kind::Combo, L"", 190, 402, 300, 120, CBS_DROPDOWNLIST | WS_VSCROLL,
     &PrinterSettingsWindow::connectionBox},
    {IDC_DESTINATION_LABEL, Kind::Label, L"Printer IP address / host:", 20, 448, 450, 20, 0,
     &PrinterSettingsWindow::destinationLabel},
    {IDC_DESTINATION_EDIT, Kind::Edit, L"", 20, 470, 624, 30, 0, &PrinterSettingsWindow::destinationEdit},
    {IDC_PORT_LABEL, Kind::Label, L"Printer port:", 20, 513, 250, 20, 0, &PrinterSettingsWindow::portLabel},
    {IDC_PORT_EDIT, Kind::Edit, L"9100", 20, 535, 145, 30, ES_NUMBER, &PrinterSettingsWindow::portEdit},
    {IDC_TEST_PRINT, Kind::Button, L"Send Test Print", 20, 590, 170, 36, 0, &PrinterSettingsWindow::testButton},
    {IDC_SAVE_PRINTER, Kind::DefaultButton, L"Save printer", 384, 590, 125, 36, 0, nullptr},
    {IDC_CLOSE_SETTINGS, Kind::Button, L"Close", 519, 590, 125, 36, 0, nullptr},
};

// DefaultButton falls into the default case, so both button kinds use the BUTTON class.
const wchar_t* className(Kind kind)
{
    switch (kind) {
        case Kind::Label:
            return L"STATIC";
        case Kind::Edit:
            return L"EDIT";
        case Kind::List:
            return L"LISTBOX";
        case Kind::Combo:
            return L"COMBOBOX";
        default:
            return L"BUTTON";
    }
}

// Table styles are merged with the base child styles. For example, the key edit ends up with
// ES_PASSWORD, WS_BORDER and ES_AUTOHSCROLL. A combo gets nothing beyond its table styles and
// WS_CHILD | WS_VISIBLE.
DWORD styleFor(const ControlLayout& item)
{
    DWORD style = WS_CHILD | WS_VISIBLE | item.extraStyle;
    switch (item.kind) {
        case Kind::Edit:
            return style | WS_BORDER | ES_AUTOHSCROLL;
        case Kind::List:
            return style | WS_BORDER;
        case Kind::Button:
            return style | BS_PUSHBUTTON;
        case Kind::DefaultButton:
            return style | BS_DEFPUSHBUTTON;
        case Kind::Label:
            return style | SS_NOPREFIX;
        default:
            return style;
    }
}

// Runs from WM_CREATE, after settingsProc has stored state.window, so every child gets the
// settings window as parent. The negative height asks GDI for a 16-pixel character height. If the
// font cannot be made, the controls keep the default font.
void createControls(PrinterSettingsWindow& state)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    state.font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    for (const ControlLayout& item : kControls) {
        // Edits and the list get the sunken client edge; labels, buttons and the combo do not.
        bool sunken = item.kind == Kind::Edit || item.kind == Kind::List;
        HWND control = CreateWindowExW(sunken ? WS_EX_CLIENTEDGE : 0, className(item.kind), item.text,
                                       styleFor(item), item.x, item.y, item.width, item.height, state.window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
        if (state.font != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), TRUE);
        // Pointer-to-member assignment: for example, the IDC_KEY_EDIT row stores its HWND in
        // state.keyEdit.
        if (item.handle != nullptr) state.*item.handle = control;
    }
    // The combo has no CBS_SORT, so entries keep this order. That fixes index 0 as network and 1
    // as shared, the indices startTestPrint relies on. Network is selected by default.
    SendMessageW(state.connectionBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"TCP network printer (ESC/POS)"));
    SendMessageW(state.connectionBox, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(L"Windows shared printer (ESC/POS)"));
    SendMessageW(state.connectionBox, CB_SETCURSEL, 0, 0);
    // Called last, so every control field it might touch already exists; state.printers was set
    // before the window was created.
    refreshPrinterList(state);
}

// List and combo notifications are routed by control id first. Any other command counts only if it
// is a BN_CLICKED notification.
void onCommand(PrinterSettingsWindow& state, int id, int code)
{
    switch (id) {
        case IDC_PRINTER_LIST:
            if (code == LBN_SELCHANGE) {
                // LB_GETCURSEL yields LB_ERR (-1) when nothing is selected, and that value is
                // passed on unchanged.
                selectPrinter(state, static_cast<int>(SendMessageW(state.list, LB_GETCURSEL, 0, 0)));
            }
            return;
        case IDC_CONNECTION_BOX:
            if (code == CBN_SELCHANGE) applyTransportSelection(state);
            return;
        default:
            break;
    }
    if (code != BN_CLICKED) return;
    switch (id) {
        case IDC_NEW_PRINTER:
            newPrinter(state);
            return;
        case IDC_REMOVE_SELECTED:
            removeSelectedPrinter(state);
            return;
        case IDC_SAVE_PRINTER:
            savePrinter(state);
            return;
        case IDC_CLOSE_SETTINGS:
            // Close goes through WM_CLOSE so the busy check there also applies to the button.
            SendMessageW(state.window, WM_CLOSE, 0, 0);
            return;
        case IDC_TEST_PRINT:
            startTestPrint(state);
            return;
        default:
            return;
    }
}

LRESULT CALLBACK settingsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // GWLP_USERDATA is zero before WM_NCCREATE and again after WM_NCDESTROY. Messages outside that
    // span get default handling only.
    auto* state = reinterpret_cast<PrinterSettingsWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state == nullptr) {
        if (message != WM_NCCREATE) return DefWindowProcW(window, message, wParam, lParam);
        // lpCreateParams is the state pointer openPrinterSettingsWindow passes as the last
        // CreateWindowExW argument.
        state = static_cast<PrinterSettingsWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        state->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_CREATE:
            createControls(*state);
            return 0;
        case WM_COMMAND:
            onCommand(*state, LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_CLOSE:
            // The worker reports to this window: it stays until the test print has finished.
            if (!state->testPrintBusy) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // Setting closed here is what ends the modal loop in openPrinterSettingsWindow after
            // this message is dispatched.
            if (state->font != nullptr) DeleteObject(state->font);
            state->font = nullptr;
            state->closed = true;
            return 0;
        case WM_NCDESTROY:
            // Clearing the pointer keeps any later message from reaching a state the caller may
            // already have freed.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_TEST_PRINT_DONE:
            finishTestPrint(*state, lParam);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool registerSettingsClass()
{
    // The static flag skips registration after the first success. A class that is already
    // registered also counts as success, through ERROR_CLASS_ALREADY_EXISTS.
    static bool registered = false;
    if (registered) return true;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = settingsProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus one is the form RegisterClassW accepts for a background brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kPrinterSettingsClass;
    registered = RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered;
}

// Returns the top-left corner that centres the window over owner, or over the primary screen when
// owner is null or gone. For example, an owner spanning x 100 to 1300 gives 100 + (1200 - 680) / 2
// = 360. A smaller owner gives a point left of or above it.
POINT centredOn(HWND owner)
{
    RECT area{};
    if (owner != nullptr && IsWindow(owner)) {
        GetWindowRect(owner, &area);
    } else {
        area.right = GetSystemMetrics(SM_CXSCREEN);
        area.bottom = GetSystemMetrics(SM_CYSCREEN);
    }
    return {area.left + (area.right - area.left - kWidth) / 2, area.top + (area.bottom - area.top - kHeight) / 2};
}

}  // namespace

std::wstring readControlText(HWND control)
{
    // A length of 0 or less covers both an empty control and one that cannot be read.
    int length = GetWindowTextLengthW(control);
    if (length <= 0) return {};
    // Makes room for the terminating null that GetWindowTextW writes, then trims to the number of
    // units actually copied.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    int read = GetWindowTextW(control, text.data(), length + 1);
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return text;
}

void openPrinterSettingsWindow(HWND owner, std::function<void()> onSaved)
{
    // A failed load is detected through lastPrinterSettingsError, and in that case the window is
    // not opened.
    installPrinterSettingsErrorBoxes();
    std::vector<SavedPrinter> loaded;
    loadPrinterSettings(loaded);
    if (!lastPrinterSettingsError().empty()) return;

    if (!registerSettingsClass()) {
        showSettingsError(owner, L"Could not create the printer settings window.");
        return;
    }
    // The state is on the heap so its address stays fixed while the window keeps it in
    // GWLP_USERDATA.
    auto state = std::make_unique<PrinterSettingsWindow>();
    state->printers = std::move(loaded);
    state->onSaved = std::move(onSaved);

    POINT place = centredOn(owner);
    // state.get() reaches settingsProc as lpCreateParams, and WM_CREATE builds the controls before
    // CreateWindowExW returns.
    HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kPrinterSettingsClass, kPrinterSettingsTitle,
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, place.x, place.y, kWidth, kHeight,
                                  owner, nullptr, GetModuleHandleW(nullptr), state.get());
    if (window == nullptr) {
        showSettingsError(owner, L"Could not open the printer settings window.");
        return;
    }
    // The owner is disabled only once the window exists, and it is re-enabled below only if it was
    // disabled here.
    bool ownerDisabled = owner != nullptr && IsWindow(owner);
    if (ownerDisabled) EnableWindow(owner, FALSE);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG message;
    // The loop runs until WM_DESTROY sets closed. IsDialogMessageW gives the window dialog
    // keyboard handling, so Enter presses the default Save button.
    while (!state->closed) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The application's own loop must still see the quit request.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        // GetMessageW returns -1 when it fails; the loop then ends without reposting anything.
        if (got < 0) break;
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (ownerDisabled && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        // Returns activation to the owner, which was disabled while the settings window was open.
        SetForegroundWindow(owner);
    }
    // closed still false means the loop ended on a quit request or a failed GetMessageW, not
    // through WM_DESTROY.
    if (!state->closed && IsWindow(window)) {
        // Ended by a quit request. A running test print still posts to this window; the
        // window and the state are kept for it rather than freed under it.
        if (state->testPrintBusy) {
            state.release();
            return;
        }
        DestroyWindow(window);
    }
}

}  // namespace kestrova
