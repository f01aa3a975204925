// "Send Test Print": the form's destination checks, the worker start, and the worker's
// result arriving back as WM_TEST_PRINT_DONE.
#include <memory>
#include <new>

#include "settings/form_text.h"
#include "settings/test_print.h"
#include "settings/win32/printer_settings_state.h"
#include "settings/win32/printer_settings_window.h"

namespace kestrova {

namespace {

// Upper limit, in UTF-16 units, on a shared printer name or share path for a test print. It is
// checked before isValidSharedPrinterName sees the text.
constexpr std::size_t kMaxTestSharedNameUnits = 1024;

// Converts unit by unit between the form's wchar_t text and the u16string used by the form-text
// and test-print helpers. On Windows both are 16-bit units, so each unit keeps its value.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// Shows the warning box owned by the settings window, then moves keyboard focus to the control the
// user has to correct.
void warn(PrinterSettingsWindow& state, const wchar_t* text, HWND focus)
{
    showSettingsWarning(state.window, text);
    SetFocus(focus);
}

// Undoes what startTestPrint sets before it starts the worker: clears the busy flag, restores the
// button label and enables Close again.
void setIdle(PrinterSettingsWindow& state)
{
    state.testPrintBusy = false;
    SetWindowTextW(state.testButton, L"Send Test Print");
    EnableWindow(GetDlgItem(state.window, IDC_CLOSE_SETTINGS), TRUE);
}

}  // namespace

void startTestPrint(PrinterSettingsWindow& state)
{
    // Index 0 is the TCP entry and 1 is the shared-printer entry, in the order createControls adds
    // them. Any other result, such as CB_ERR, means no type is selected.
    LRESULT selection = SendMessageW(state.connectionBox, CB_GETCURSEL, 0, 0);
    if (selection != 0 && selection != 1) {
        return warn(state, L"Select a printer connection type first.", state.connectionBox);
    }
    std::u16string destination = trimFormText(u16(readControlText(state.destinationEdit)));
    if (destination.empty()) {
        return warn(state, L"Enter the printer destination before sending a test print.", state.destinationEdit);
    }
    // Shared printers never read the port field; the network branch overwrites this value with the
    // parsed field.
    int port = 9100;
    if (selection == 1) {
        if (destination.size() > kMaxTestSharedNameUnits || !isValidSharedPrinterName(destination)) {
            return warn(state, L"Enter a valid installed printer name or Windows share path.", state.destinationEdit);
        }
    } else {
        if (!isValidNetworkHost(destination)) {
            return warn(state, L"Enter a valid printer IP address or host name (without a port or path).",
                        state.destinationEdit);
        }
        // The port field is read fresh from the control. When parseBoundedInteger rejects it, port
        // is not used and focus goes to the port box.
        if (!parseBoundedInteger(u16(readControlText(state.portEdit)), 65535, port)) {
            return warn(state, L"Printer port must be between 1 and 65535.", state.portEdit);
        }
    }
    // A click while a worker runs is ignored, but only after validation, so warnings about bad
    // input still appear.
    if (state.testPrintBusy) return;

    // nothrow new turns an allocation failure into an error box rather than an exception leaving
    // the window procedure.
    std::unique_ptr<TestPrintJob> job(new (std::nothrow) TestPrintJob);
    if (!job) {
        showSettingsError(state.window, L"Could not start the test print.");
        return;
    }
    job->printer.destination = destination;
    job->printer.transport = selection == 1 ? PrinterTransport::Shared : PrinterTransport::Network;
    // The shared route ignores the form's port and stores 9100 in the job.
    job->printer.port = selection == 1 ? 9100 : static_cast<std::uint32_t>(port);

    // From here until finishTestPrint or the failure branch below, Close is disabled and WM_CLOSE
    // is ignored. This keeps the window alive for the message the worker posts.
    state.testPrintBusy = true;
    SetWindowTextW(state.testButton, L"Sending...");
    EnableWindow(GetDlgItem(state.window, IDC_CLOSE_SETTINGS), FALSE);

    // The completion callback captures only the window handle. It reaches the state through the
    // posted WM_TEST_PRINT_DONE, which settingsProc hands to finishTestPrint.
    HWND target = state.window;
    int errorCode = 0;
    bool started = startTestPrintWorker(
        job,
        [target](std::unique_ptr<TestPrintJob> finished) {
            // Once posted, the job belongs to the window; a failed post leaves it here to be freed.
            if (PostMessageW(target, WM_TEST_PRINT_DONE, 0, reinterpret_cast<LPARAM>(finished.get()))) {
                finished.release();
            }
        },
        errorCode);
    // If the worker did not start, no completion message will come. The busy state is undone here,
    // and errorCode from startTestPrintWorker is shown as text.
    if (!started) {
        setIdle(state);
        showSettingsError(state.window, L"Could not start the test-print worker: " + wide(windowsErrorText(errorCode)));
    }
}

void finishTestPrint(PrinterSettingsWindow& state, LPARAM lParam)
{
    // Takes ownership of the job posted with the message, so it is freed on return. A null lParam
    // only resets the busy state.
    std::unique_ptr<TestPrintJob> job(reinterpret_cast<TestPrintJob*>(lParam));
    setIdle(state);
    if (job) {
        // Shows the worker's own message, with an information icon when it succeeded and an error
        // icon otherwise.
        MessageBoxW(state.window, wide(job->message).c_str(), L"Printer Settings",
                    MB_OK | (job->succeeded ? MB_ICONINFORMATION : MB_ICONERROR));
    }
}

}  // namespace kestrova
