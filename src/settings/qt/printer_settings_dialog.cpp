// The printer settings window: its controls, the list of saved printers and the form.
#include "settings/qt/printer_settings_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include "settings/form_text.h"
#include "settings/qt/printer_settings_controls.h"

namespace kestrova {

namespace ids = printer_settings_controls;

namespace {

// The window has a fixed size, and createControls places every control at absolute pixel positions
// inside these bounds.
constexpr int kWindowWidth = 680;
constexpr int kWindowHeight = 690;
const QString kCaption = QStringLiteral("Printer Settings");
// The destination label switches between these two texts; applyTransportSelection picks one from
// the connection box's index.
const QString kNetworkDestination = QStringLiteral("Printer IP address / host:");
const QString kSharedDestination = QStringLiteral("Windows shared printer name:");

// "Segoe UI" at 16 pixels where it is installed, else the system's own sans-serif face.
QFont windowFont()
{
    // Starts from the platform's general font, then forces the pixel size, weight and plain style
    // whichever family was picked.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (QFontDatabase::families().contains(QStringLiteral("Segoe UI"))) {
        font.setFamily(QStringLiteral("Segoe UI"));
    } else {
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QString listLine(const SavedPrinter& printer)
{
    std::u16string line = printer.name + u"  \u2014  ";
    if (printer.transport == PrinterTransport::Network) {
        line += u"TCP / " + printer.destination + u":" + QString::number(printer.port).toStdU16String();
    } else {
        line += u"Windows share / " + printer.destination;
    }
    return QString::fromStdU16String(line);
}

std::u16string readControlText(const QLineEdit* edit) { return edit->text().toStdU16String(); }

}  // namespace

// selectedIndex starts at -1, so the first refresh selects no row and the form starts as a new
// entry.
PrinterSettingsWindow::PrinterSettingsWindow(std::vector<SavedPrinter> printers, std::function<void()> onSaved)
    : printers(std::move(printers)), onSaved(std::move(onSaved))
{
    setObjectName(ids::kWindow);
    setWindowTitle(kCaption);
    setFixedSize(kWindowWidth, kWindowHeight);
    setFont(windowFont());
    createControls();
    refreshPrinterList();
}

// Controls kept in fields are the ones other methods read or change; the rest are reached only
// through the connections made at the end.
void PrinterSettingsWindow::createControls()
{
    // Labels passed without an id keep an empty object name.
    auto place = [this](QWidget* widget, const char* id, int x, int y, int width, int height) {
        if (id != nullptr) widget->setObjectName(id);
        widget->setGeometry(x, y, width, height);
        return widget;
    };
    auto label = [&](const QString& text, const char* id, int x, int y, int width, int height) {
        return static_cast<QLabel*>(place(new QLabel(text, this), id, x, y, width, height));
    };
    auto edit = [&](const char* id, const QString& text, int x, int y, int width, int height) {
        auto* widget = new QLineEdit(text, this);
        place(widget, id, x, y, width, height);
        return widget;
    };
    auto button = [&](const QString& text, const char* id, int x, int y, int width, int height) {
        auto* widget = new QPushButton(text, this);
        // With autoDefault off, Enter in a line edit triggers only the default button, which is
        // Save below.
        widget->setAutoDefault(false);
        place(widget, id, x, y, width, height);
        return widget;
    };
    // The copies and port edits share this validator, which is parented to the window. It admits
    // only digits, including empty text, so range checks fall to savePrinter and startTestPrint.
    auto* digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);

    label(QStringLiteral("Configured printers:"), nullptr, 20, 18, 360, 24);
    printerList = new QListWidget(this);
    place(printerList, ids::kPrinterList, 20, 45, 624, 145);
    printerList->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* newButton = button(QStringLiteral("New printer"), ids::kNewPrinter, 20, 198, 120, 32);
    auto* removeButton = button(QStringLiteral("Remove selected"), ids::kRemoveSelected, 150, 198, 145, 32);
    label(QStringLiteral("Printer name:"), nullptr, 20, 250, 250, 20);
    nameEdit = edit(ids::kNameEdit, QString(), 20, 272, 624, 30);
    label(QStringLiteral("Print API key:"), nullptr, 20, 315, 250, 20);
    keyEdit = edit(ids::kKeyEdit, QString(), 20, 337, 624, 30);
    // The key is masked on screen, yet selectPrinter still fills it with the full saved key.
    keyEdit->setEchoMode(QLineEdit::Password);
    label(QStringLiteral("Number of copies:"), nullptr, 20, 380, 250, 20);
    copiesEdit = edit(ids::kCopiesEdit, QStringLiteral("1"), 20, 402, 145, 30);
    copiesEdit->setValidator(digitsOnly);
    label(QStringLiteral("Connection type:"), nullptr, 190, 380, 250, 20);
    connectionBox = new QComboBox(this);
    place(connectionBox, ids::kConnectionBox, 190, 402, 300, 30);
    connectionBox->addItem(QStringLiteral("TCP network printer (ESC/POS)"));
    connectionBox->addItem(QStringLiteral("Windows shared printer (ESC/POS)"));
    connectionBox->setCurrentIndex(0);
    destinationLabel = label(kNetworkDestination, ids::kDestinationLabel, 20, 448, 450, 20);
    destinationEdit = edit(ids::kDestinationEdit, QString(), 20, 470, 624, 30);
    portLabel = label(QStringLiteral("Printer port:"), ids::kPortLabel, 20, 513, 250, 20);
    portEdit = edit(ids::kPortEdit, QStringLiteral("9100"), 20, 535, 145, 30);
    portEdit->setValidator(digitsOnly);
    testButton = button(QStringLiteral("Send Test Print"), ids::kTestButton, 20, 590, 170, 36);
    auto* saveButton = button(QStringLiteral("Save printer"), ids::kSaveButton, 384, 590, 125, 36);
    saveButton->setDefault(true);
    closeButton = button(QStringLiteral("Close"), ids::kCloseButton, 519, 590, 125, 36);

    // Only the user's own choices run the handlers; the form's programmatic updates do not.
    connect(printerList, &QListWidget::currentRowChanged, this, [this](int row) { selectPrinter(row); });
    connect(newButton, &QPushButton::clicked, this, [this] { newPrinter(); });
    connect(removeButton, &QPushButton::clicked, this, [this] { removeSelectedPrinter(); });
    // activated fires only on a user's choice, not on setCurrentIndex, so selectPrinter and
    // resetForm call applyTransportSelection themselves.
    connect(connectionBox, &QComboBox::activated, this, [this] { applyTransportSelection(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { savePrinter(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
    connect(testButton, &QPushButton::clicked, this, [this] { startTestPrint(); });
}

void PrinterSettingsWindow::closeEvent(QCloseEvent* event)
{
    // A running test print reports back to this window, so it stays open until then.
    if (testPrintBusy) {
        // Ignoring the event keeps the window open and skips windowClosed, so the modal loop in
        // openPrinterSettingsWindow keeps running until finishTestPrint arrives.
        event->ignore();
        return;
    }
    event->accept();
    // closed is set before the signal, so a caller that checks isClosed before starting its loop
    // does not wait for a signal that was already sent.
    closed = true;
    emit windowClosed();
}

MessageAnswer PrinterSettingsWindow::showBox(const QString& text, MessageIcon icon, MessageButtons buttons)
{
    return showMessageBox(this, text, kCaption, icon, buttons);
}

// Focus moves only after the box is dismissed, putting the cursor on the field that failed.
void PrinterSettingsWindow::warn(const QString& text, QWidget* focus)
{
    showBox(text, MessageIcon::Warning);
    focus->setFocus();
}

void PrinterSettingsWindow::refreshPrinterList()
{
    // Blocking signals stops clear and setCurrentRow from emitting currentRowChanged. That signal
    // would re-enter selectPrinter, which itself calls this method and reloads the form.
    const QSignalBlocker blocker(printerList);
    printerList->clear();
    for (const SavedPrinter& printer : printers) printerList->addItem(listLine(printer));
    // An out-of-range index, for example after the list shrank, leaves no row selected instead of
    // a wrong one.
    if (selectedIndex >= 0 && selectedIndex < static_cast<int>(printers.size())) {
        printerList->setCurrentRow(selectedIndex);
    } else {
        printerList->setCurrentRow(-1);
        printerList->clearSelection();
    }
}

void PrinterSettingsWindow::selectPrinter(int index)
{
    // Rows outside the list, such as -1 while the list is cleared, are ignored and the form keeps
    // its text.
    if (index < 0 || index >= static_cast<int>(printers.size())) return;
    selectedIndex = index;
    const SavedPrinter& printer = printers[static_cast<std::size_t>(index)];
    nameEdit->setText(QString::fromStdU16String(printer.name));
    keyEdit->setText(QString::fromStdU16String(printer.apiKey));
    copiesEdit->setText(QString::number(printer.copies));
    destinationEdit->setText(QString::fromStdU16String(printer.destination));
    // Shared entries are stored with port 0, so the edit shows 9100 instead; switching the box to
    // TCP then offers that default.
    portEdit->setText(printer.port < 1 ? QStringLiteral("9100") : QString::number(printer.port));
    connectionBox->setCurrentIndex(printer.transport == PrinterTransport::Network ? 0 : 1);
    applyTransportSelection();
    // Re-marks the selected row; signals are blocked there, so this does not recurse.
    refreshPrinterList();
}

// Index 0 is TCP and 1 is the shared printer, matching the order of the items added in
// createControls. The port fields are only hidden for shared printers, not cleared.
void PrinterSettingsWindow::applyTransportSelection()
{
    bool network = connectionBox->currentIndex() == 0;
    destinationLabel->setText(network ? kNetworkDestination : kSharedDestination);
    portLabel->setVisible(network);
    portEdit->setVisible(network);
    // Refills a port edit that was emptied before the user switched back to TCP.
    if (network && portEdit->text().isEmpty()) portEdit->setText(QStringLiteral("9100"));
}

// The form as a new, empty entry. The labels follow the connection box back to TCP.
void PrinterSettingsWindow::resetForm()
{
    nameEdit->clear();
    keyEdit->clear();
    copiesEdit->setText(QStringLiteral("1"));
    destinationEdit->clear();
    portEdit->setText(QStringLiteral("9100"));
    connectionBox->setCurrentIndex(0);
    applyTransportSelection();
    // With -1, the next save appends a new entry instead of overwriting the one shown before.
    selectedIndex = -1;
    refreshPrinterList();
}

void PrinterSettingsWindow::newPrinter()
{
    resetForm();
    nameEdit->setFocus();
}

// The entry is removed in memory only after confirmation. If the file write fails, it is put back
// at its old position, so printers stays equal to the file.
void PrinterSettingsWindow::removeSelectedPrinter()
{
    const QList<QListWidgetItem*> selection = printerList->selectedItems();
    int row = selection.isEmpty() ? -1 : printerList->row(selection.first());
    if (row < 0 || row >= static_cast<int>(printers.size())) {
        showBox(QStringLiteral("Select a printer to remove."), MessageIcon::Information);
        return;
    }
    auto position = printers.begin() + row;
    QString question = QStringLiteral("Remove \"") + QString::fromStdU16String(position->name) + QStringLiteral("\"?");
    if (showBox(question, MessageIcon::Question, MessageButtons::YesNo) != MessageAnswer::Yes) return;

    SavedPrinter removed = std::move(*position);
    printers.erase(position);
    if (!savePrinterSettings(printers, this)) {
        printers.insert(printers.begin() + row, std::move(removed));
        return;
    }
    // Clears the form and selection, because the old index may now name another entry or none.
    newPrinter();
    if (onSaved) onSaved();
}

// Builds an entry from the form and checks the fields in the order the form shows them, each with
// a focused warning. It then writes the whole changed list before adopting it.
void PrinterSettingsWindow::savePrinter()
{
    SavedPrinter record;
    record.name = trimFormText(readControlText(nameEdit));
    record.apiKey = trimFormText(readControlText(keyEdit));
    record.destination = trimFormText(readControlText(destinationEdit));
    // Any index other than 1 saves as TCP.
    record.transport = connectionBox->currentIndex() == 1 ? PrinterTransport::Shared : PrinterTransport::Network;

    if (record.name.empty()) return warn(QStringLiteral("Enter a name for this printer."), nameEdit);
    if (record.name.size() > kMaxPrinterNameUnits) {
        return warn(QStringLiteral("Printer name is too long (maximum 512 characters)."), nameEdit);
    }
    std::u16string printerId;
    if (!extractPrinterId(record.apiKey, printerId)) {
        return warn(
            QStringLiteral("Enter a Print API key with a non-empty printer ID in its second pipe-delimited field."),
            keyEdit);
    }
    if (record.destination.empty() || record.destination.size() > kMaxPrinterTextUnits) {
        return warn(QStringLiteral("Enter a valid printer destination."), destinationEdit);
    }
    int number = 0;
    // The upper bound passed is 99. Every failure branch returns, so number is only used after a
    // successful parse.
    if (!parseBoundedInteger(readControlText(copiesEdit), 99, number)) {
        return warn(QStringLiteral("Number of copies must be between 1 and 99."), copiesEdit);
    }
    record.copies = number;
    // Shared entries always store port 0, which validateSavedPrinter requires; the hidden port
    // edit is not read.
    if (record.transport == PrinterTransport::Shared) {
        record.port = 0;
    } else if (!parseBoundedInteger(readControlText(portEdit), 65535, number)) {
        return warn(QStringLiteral("Printer port must be between 1 and 65535."), portEdit);
    } else {
        record.port = static_cast<std::uint32_t>(number);
    }
    std::u16string reason;
    // Applies the same rules used on load. This catches what the checks above do not, such as a
    // control character in a shared name or a slash in a host.
    if (!validateSavedPrinter(record, reason)) {
        return warn(
            QStringLiteral("Invalid printer mapping: ") + QString::fromStdU16String(reason) + QStringLiteral("."),
            destinationEdit);
    }
    // selectedIndex must be -1 or a current index here; otherwise the form is reset instead of
    // writing to a wrong slot.
    if (selectedIndex < -1 || selectedIndex >= static_cast<int>(printers.size())) {
        showBox(QStringLiteral("The selected printer no longer exists. Select it again."), MessageIcon::Error);
        newPrinter();
        return;
    }

    // Working on a copy keeps printers equal to the file: if the list check or the write fails,
    // nothing in memory changes.
    std::vector<SavedPrinter> changed = printers;
    if (selectedIndex == -1) {
        changed.push_back(std::move(record));
    } else {
        changed[static_cast<std::size_t>(selectedIndex)] = std::move(record);
    }
    // Catches problems no single entry shows: too many entries, or a printer ID already used by
    // another entry, as with keys "a|P7" and "b|P7".
    if (!validatePrinterList(changed, reason)) {
        showBox(QStringLiteral("Cannot save printer settings: ") + QString::fromStdU16String(reason),
                MessageIcon::Error);
        return;
    }
    if (!savePrinterSettings(changed, this)) return;
    printers = std::move(changed);
    // A new entry becomes the selected one. Example: with three saved entries it is appended at
    // index 3, so a second save edits it instead of adding a copy.
    if (selectedIndex == -1) selectedIndex = static_cast<int>(printers.size()) - 1;
    refreshPrinterList();
    if (onSaved) onSaved();
}

}  // namespace kestrova
