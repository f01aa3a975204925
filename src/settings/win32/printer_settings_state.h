#pragma once
// The state of one open printer settings window and the handlers that work on it.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/printer_settings_file.h"

namespace kestrova {

enum PrinterSettingsControl : int {
    IDC_PRINTER_LIST = 100,
    IDC_NEW_PRINTER = 101,
    IDC_REMOVE_SELECTED = 102,
    IDC_NAME_EDIT = 103,
    IDC_KEY_EDIT = 104,
    IDC_COPIES_EDIT = 105,
    IDC_CONNECTION_BOX = 106,
    IDC_DESTINATION_EDIT = 107,
    IDC_PORT_EDIT = 108,
    IDC_DESTINATION_LABEL = 109,
    IDC_PORT_LABEL = 110,
    IDC_SAVE_PRINTER = 111,
    IDC_CLOSE_SETTINGS = 112,
    IDC_TEST_PRINT = 113,
};

struct PrinterSettingsWindow {
    std::vector<SavedPrinter> printers;  // as last written to the file
    std::function<void()> onSaved;
    HWND window = nullptr;
    bool closed = false;
    HWND list = nullptr;
    HWND nameEdit = nullptr;
    HWND keyEdit = nullptr;
    HWND copiesEdit = nullptr;
    HWND connectionBox = nullptr;
    HWND destinationEdit = nullptr;
    HWND portEdit = nullptr;
    HWND destinationLabel = nullptr;
    HWND portLabel = nullptr;
    HWND testButton = nullptr;
    int selectedIndex = -1;  // -1: the form holds a new entry
    bool testPrintBusy = false;
    HFONT font = nullptr;
};

// The whole text of a control; empty when it is empty or cannot be read.
std::wstring readControlText(HWND control);

// Form handlers (printer_settings_form.cpp).
void refreshPrinterList(PrinterSettingsWindow& state);
void selectPrinter(PrinterSettingsWindow& state, int index);
void applyTransportSelection(PrinterSettingsWindow& state);
void newPrinter(PrinterSettingsWindow& state);
void removeSelectedPrinter(PrinterSettingsWindow& state);
void savePrinter(PrinterSettingsWindow& state);

// Test print (printer_settings_test_print.cpp).
void startTestPrint(PrinterSettingsWindow& state);
void finishTestPrint(PrinterSettingsWindow& state, LPARAM job);

// Message boxes owned by the settings window, title "Printer Settings".
void showSettingsWarning(HWND owner, const std::wstring& text);
void showSettingsError(HWND owner, const std::wstring& text);
void showSettingsInformation(HWND owner, const std::wstring& text);

}  // namespace kestrova
