#pragma once
// The printer settings window: the saved list, a form for one entry, and the test print.
// Every change is written to "printers.dat" at once; onSaved runs after each successful
// write. Opened and run modally by openPrinterSettingsWindow.

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/qt/message_presenter.h"
#include "settings/printer_settings_file.h"
#include "settings/test_print.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrova {

struct TestPrintMailbox;

class PrinterSettingsWindow : public QDialog {
    Q_OBJECT

public:
    PrinterSettingsWindow(std::vector<SavedPrinter> printers, std::function<void()> onSaved);
    ~PrinterSettingsWindow() override;

    bool isClosed() const { return closed; }
    // Runs on the UI thread after every test print that reached its printer.
    void setOnTestPrinted(std::function<void()> callback) { onTestPrinted = std::move(callback); }

signals:
    void windowClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape does not close the window: only "Close" and the title bar's close button do.
    void reject() override {}

private:
    void createControls();
    void refreshPrinterList();
    void selectPrinter(int index);
    void applyTransportSelection();
    void resetForm();
    void newPrinter();
    void removeSelectedPrinter();
    void savePrinter();
    void startTestPrint();
    void finishTestPrint(std::unique_ptr<TestPrintJob> job);
    void setTestPrintBusy(bool busy);

    MessageAnswer showBox(const QString& text, MessageIcon icon, MessageButtons buttons = MessageButtons::Ok);
    void warn(const QString& text, QWidget* focus);

    std::vector<SavedPrinter> printers;  // as last written to the file
    std::function<void()> onSaved;
    std::function<void()> onTestPrinted;
    bool closed = false;
    int selectedIndex = -1;  // the entry the form edits; -1: a new entry
    bool testPrintBusy = false;
    std::shared_ptr<TestPrintMailbox> mailbox;

    QListWidget* printerList = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLineEdit* keyEdit = nullptr;
    QLineEdit* copiesEdit = nullptr;
    QComboBox* connectionBox = nullptr;
    QLineEdit* destinationEdit = nullptr;
    QLineEdit* portEdit = nullptr;
    QLabel* destinationLabel = nullptr;
    QLabel* portLabel = nullptr;
    QPushButton* testButton = nullptr;
    QPushButton* closeButton = nullptr;
};

}  // namespace kestrova
