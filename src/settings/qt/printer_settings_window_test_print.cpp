// The window's side of the test print: the form checks, the busy state, and the result that
// the worker posts back.
#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <mutex>
#include <new>

#include "settings/form_text.h"
#include "settings/qt/printer_settings_dialog.h"

namespace kestrova {

// Where a worker delivers its finished job. The window clears receiver when it is destroyed;
// a job that finds no receiver is freed by the worker, and one posted to a window that goes
// away before it arrives is freed with the pending post.
struct TestPrintMailbox {
    std::mutex mutex;
    PrinterSettingsWindow* receiver = nullptr;
};

namespace {

constexpr std::size_t kMaxTestPrinterNameUnits = 1024;

bool isValidTestPrinterName(const std::u16string& name)
{
    return name.size() <= kMaxTestPrinterNameUnits && isValidSharedPrinterName(name);
}

}  // namespace

PrinterSettingsWindow::~PrinterSettingsWindow()
{
    if (mailbox) {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        mailbox->receiver = nullptr;
    }
}

void PrinterSettingsWindow::setTestPrintBusy(bool busy)
{
    testPrintBusy = busy;
    testButton->setText(busy ? QStringLiteral("Sending...") : QStringLiteral("Send Test Print"));
    closeButton->setEnabled(!busy);
}

void PrinterSettingsWindow::startTestPrint()
{
    int connection = connectionBox->currentIndex();
    if (connection != 0 && connection != 1) {
        return warn(QStringLiteral("Select a printer connection type first."), connectionBox);
    }
    std::u16string destination = trimFormText(destinationEdit->text().toStdU16String());
    if (destination.empty()) {
        return warn(QStringLiteral("Enter the printer destination before sending a test print."), destinationEdit);
    }
    int port = 9100;
    if (connection == 1) {
        if (!isValidTestPrinterName(destination)) {
            return warn(QStringLiteral("Enter a valid installed printer name or Windows share path."), destinationEdit);
        }
    } else {
        if (!isValidNetworkHost(destination)) {
            return warn(QStringLiteral("Enter a valid printer IP address or host name (without a port or path)."),
                        destinationEdit);
        }
        if (!parseBoundedInteger(portEdit->text().toStdU16String(), 65535, port)) {
            return warn(QStringLiteral("Printer port must be between 1 and 65535."), portEdit);
        }
    }
    if (testPrintBusy) return;

    std::unique_ptr<TestPrintJob> job(new (std::nothrow) TestPrintJob);
    if (!job) {
        showBox(QStringLiteral("Could not start the test print."), MessageIcon::Error);
        return;
    }
    job->printer.destination = std::move(destination);
    job->printer.port = static_cast<std::uint32_t>(port);
    job->printer.copies = 1;
    job->printer.transport = connection == 1 ? PrinterTransport::Shared : PrinterTransport::Network;

    if (!mailbox) {
        mailbox = std::make_shared<TestPrintMailbox>();
        mailbox->receiver = this;
    }
    setTestPrintBusy(true);
    auto report = [mailbox = mailbox](std::unique_ptr<TestPrintJob> finished) {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        PrinterSettingsWindow* window = mailbox->receiver;
        if (window == nullptr) return;
        QMetaObject::invokeMethod(
            window,
            [window, finished = std::move(finished)]() mutable { window->finishTestPrint(std::move(finished)); },
            Qt::QueuedConnection);
    };
    int error = 0;
    if (!startTestPrintWorker(job, std::move(report), error)) {
        setTestPrintBusy(false);
        showBox(QStringLiteral("Could not start the test-print worker: ") +
                    QString::fromStdU16String(windowsErrorText(error)),
                MessageIcon::Error);
    }
}

void PrinterSettingsWindow::finishTestPrint(std::unique_ptr<TestPrintJob> job)
{
    setTestPrintBusy(false);
    // Before the box, which waits for staff: the printer answered, so the service may try
    // its jobs again at once.
    if (job && job->succeeded && onTestPrinted) onTestPrinted();
    if (job) {
        showBox(QString::fromStdU16String(job->message),
                job->succeeded ? MessageIcon::Information : MessageIcon::Error);
    }
}

}  // namespace kestrova
