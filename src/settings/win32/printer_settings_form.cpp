// The form of the printer settings window: the list, selecting, resetting, removing and
// saving an entry. Every change of the list is written to the file before it is kept.
#include <string>

#include "settings/form_text.h"
#include "settings/win32/printer_settings_state.h"

namespace kestrova {

namespace {

// Both helpers copy one code unit at a time; since wchar_t is 16 bits on Windows, text passes
// between the settings types and the Win32 controls unchanged.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::wstring listLine(const SavedPrinter& printer)
{
    std::wstring line = wide(printer.name) + L"  \u2014  ";
    if (printer.transport == PrinterTransport::Network) {
        return line + L"TCP / " + wide(printer.destination) + L":" + std::to_wstring(printer.port);
    }
    return line + L"Windows share / " + wide(printer.destination);
}

// Reads the control's whole text and trims it with the form's own rule, so that surrounding spaces
// never reach validation or the saved file.
std::wstring trimmedText(HWND control) { return wide(trimFormText(u16(readControlText(control)))); }

// The form as a new entry, without moving the focus. The labels and the port field follow
// the connection box back to TCP, so the form never shows a shared printer's labels
// under a TCP selection.
void clearForm(PrinterSettingsWindow& state)
{
    // Copies starts at 1 and the port at 9100. The connection box must be set to TCP (index 0)
    // before applyTransportSelection runs, because that function reads the box's selection.
    SetWindowTextW(state.nameEdit, L"");
    SetWindowTextW(state.keyEdit, L"");
    SetWindowTextW(state.copiesEdit, L"1");
    SetWindowTextW(state.destinationEdit, L"");
    SetWindowTextW(state.portEdit, L"9100");
    SendMessageW(state.connectionBox, CB_SETCURSEL, 0, 0);
    applyTransportSelection(state);
    // Clearing selectedIndex before the refresh makes the list show no selection, and makes the
    // next save add an entry.
    state.selectedIndex = -1;
    refreshPrinterList(state);
}

// Returns nothing, so savePrinter can end a failed check with "return warn(...)". The focus goes
// back to the field that failed.
void warn(PrinterSettingsWindow& state, const std::wstring& text, HWND focus)
{
    showSettingsWarning(state.window, text);
    SetFocus(focus);
}

void runOnSaved(PrinterSettingsWindow& state)
{
    if (state.onSaved) state.onSaved();
}

}  // namespace

// Rebuilds the list from state.printers in order, so a list row index always equals a vector
// index. A selectedIndex outside the list, such as 3 with three printers, clears the selection.
void refreshPrinterList(PrinterSettingsWindow& state)
{
    SendMessageW(state.list, LB_RESETCONTENT, 0, 0);
    for (const SavedPrinter& printer : state.printers) {
        std::wstring line = listLine(printer);
        SendMessageW(state.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    int count = static_cast<int>(state.printers.size());
    SendMessageW(state.list, LB_SETCURSEL, state.selectedIndex >= 0 && state.selectedIndex < count
                                               ? static_cast<WPARAM>(state.selectedIndex)
                                               : static_cast<WPARAM>(-1), 0);
}

// An out-of-range index is ignored and leaves the form as it was.
void selectPrinter(PrinterSettingsWindow& state, int index)
{
    if (index < 0 || index >= static_cast<int>(state.printers.size())) return;
    state.selectedIndex = index;
    const SavedPrinter& printer = state.printers[static_cast<std::size_t>(index)];
    SetWindowTextW(state.nameEdit, wide(printer.name).c_str());
    SetWindowTextW(state.keyEdit, wide(printer.apiKey).c_str());
    SetWindowTextW(state.copiesEdit, std::to_wstring(printer.copies).c_str());
    SetWindowTextW(state.destinationEdit, wide(printer.destination).c_str());
    // Shared entries are saved with port 0, so a port below 1 is shown as the 9100 default. The
    // field is hidden for them anyway.
    SetWindowTextW(state.portEdit, printer.port < 1 ? L"9100" : std::to_wstring(printer.port).c_str());
    SendMessageW(state.connectionBox, CB_SETCURSEL, printer.transport == PrinterTransport::Network ? 0 : 1, 0);
    applyTransportSelection(state);
    refreshPrinterList(state);
}

void applyTransportSelection(PrinterSettingsWindow& state)
{
    // Only index 0 means TCP; any other result shows the shared-printer labels. The port field
    // keeps its text while hidden.
    if (SendMessageW(state.connectionBox, CB_GETCURSEL, 0, 0) == 0) {
        SetWindowTextW(state.destinationLabel, L"Printer IP address / host:");
        ShowWindow(state.portLabel, SW_SHOW);
        ShowWindow(state.portEdit, SW_SHOW);
        if (readControlText(state.portEdit).empty()) SetWindowTextW(state.portEdit, L"9100");
    } else {
        SetWindowTextW(state.destinationLabel, L"Windows shared printer name:");
        ShowWindow(state.portLabel, SW_HIDE);
        ShowWindow(state.portEdit, SW_HIDE);
    }
}

void newPrinter(PrinterSettingsWindow& state)
{
    clearForm(state);
    SetFocus(state.nameEdit);
}

void removeSelectedPrinter(PrinterSettingsWindow& state)
{
    // Uses the list's own selection rather than selectedIndex. With nothing selected, LB_GETCURSEL
    // gives a negative value and the user is told to select a printer.
    LRESULT selection = SendMessageW(state.list, LB_GETCURSEL, 0, 0);
    if (selection < 0 || selection >= static_cast<LRESULT>(state.printers.size())) {
        showSettingsInformation(state.window, L"Select a printer to remove.");
        return;
    }
    auto index = static_cast<std::size_t>(selection);
    std::wstring question = L"Remove \"" + wide(state.printers[index].name) + L"\"?";
    // The default button is No, so pressing Enter keeps the entry.
    if (MessageBoxW(state.window, question.c_str(), L"Printer Settings",
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    SavedPrinter removed = state.printers[index];
    state.printers.erase(state.printers.begin() + static_cast<std::ptrdiff_t>(index));
    // On a failed write the entry is put back at the same index, so memory still matches the file.
    if (!savePrinterSettings(state.printers, state.window)) {
        state.printers.insert(state.printers.begin() + static_cast<std::ptrdiff_t>(index), std::move(removed));
        return;
    }
    clearForm(state);
    SetFocus(state.nameEdit);
    runOnSaved(state);
}

void savePrinter(PrinterSettingsWindow& state)
{
    SavedPrinter printer;
    printer.name = u16(trimmedText(state.nameEdit));
    printer.apiKey = u16(trimmedText(state.keyEdit));
    printer.destination = u16(trimmedText(state.destinationEdit));
    // Box index 1 is Shared; any other index, even no selection, saves as Network.
    printer.transport = SendMessageW(state.connectionBox, CB_GETCURSEL, 0, 0) == 1 ? PrinterTransport::Shared
                                                                                   : PrinterTransport::Network;

    if (printer.name.empty()) return warn(state, L"Enter a name for this printer.", state.nameEdit);
    if (printer.name.size() > kMaxPrinterNameUnits) {
        return warn(state, L"Printer name is too long (maximum 512 characters).", state.nameEdit);
    }
    std::u16string printerId;
    if (!extractPrinterId(printer.apiKey, printerId)) {
        return warn(state, L"Enter a Print API key with a non-empty printer ID in its second pipe-delimited field.",
                    state.keyEdit);
    }
    if (printer.destination.empty() || printer.destination.size() > kMaxPrinterTextUnits) {
        return warn(state, L"Enter a valid printer destination.", state.destinationEdit);
    }
    int copies = 0;
    if (!parseBoundedInteger(u16(readControlText(state.copiesEdit)), 99, copies)) {
        return warn(state, L"Number of copies must be between 1 and 99.", state.copiesEdit);
    }
    printer.copies = copies;
    // Shared entries store port 0; only TCP entries read and check the port field.
    if (printer.transport == PrinterTransport::Shared) {
        printer.port = 0;
    } else {
        int port = 0;
        if (!parseBoundedInteger(u16(readControlText(state.portEdit)), 65535, port)) {
            return warn(state, L"Printer port must be between 1 and 65535.", state.portEdit);
        }
        printer.port = static_cast<std::uint32_t>(port);
    }
    std::u16string reason;
    if (!validateSavedPrinter(printer, reason)) {
        return warn(state, L"Invalid printer mapping: " + wide(reason) + L".", state.destinationEdit);
    }
    // Only -1 (a new entry) and valid indexes pass. Anything else means the selection no longer
    // matches the list, so the form is reset instead of overwriting another entry.
    if (state.selectedIndex < -1 || state.selectedIndex >= static_cast<int>(state.printers.size())) {
        showSettingsError(state.window, L"The selected printer no longer exists. Select it again.");
        clearForm(state);
        SetFocus(state.nameEdit);
        return;
    }

    // The change is made on a copy. state.printers is replaced only after the whole list validates
    // and the write succeeds, so a failure leaves the window's list unchanged.
    std::vector<SavedPrinter> changed = state.printers;
    if (state.selectedIndex == -1) {
        changed.push_back(printer);
    } else {
        changed[static_cast<std::size_t>(state.selectedIndex)] = printer;
    }
    if (!validatePrinterList(changed, reason)) {
        showSettingsError(state.window, L"Cannot save printer settings: " + wide(reason));
        return;
    }
    if (!savePrinterSettings(changed, state.window)) return;  // it has shown why

    state.printers = std::move(changed);
    // A new entry becomes the selection. With two printers, the saved one gets index 2, so the
    // next save edits it instead of adding a duplicate.
    if (state.selectedIndex == -1) state.selectedIndex = static_cast<int>(state.printers.size()) - 1;
    refreshPrinterList(state);
    runOnSaved(state);
}

}  // namespace kestrova
