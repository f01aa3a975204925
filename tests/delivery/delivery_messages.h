/*
 * Lists, word for word, the user-facing texts that the delivery suites expect from the service.
 * They are inline constants, so every test file that includes the header shares one definition of
 * each. Tests build some messages by joining two of these: an uncertain delivery reports
 * kCannotConnect or kSendFailed followed by kSuffix.
 */
#pragma once
// The service's own texts that the delivery suites expect, word for word.

#include <string>

namespace kestrova::test {

// Reported with printed set to true once the completion is stored.
inline const std::string kPrinted = "Print data was sent; physical printing is not confirmed.";
// Begins with a space because it is appended straight after a sentence that ends in a period.
inline const std::string kSuffix =
    " The printer may have received some or all of this job. Automatic retry is blocked; verify the printer before "
    "manually retrying.";
inline const std::string kCannotConnect = "Could not connect to the network printer.";
inline const std::string kSendFailed = "The network printer connection failed while sending the receipt.";
inline const std::string kEmptyData = "Brasslane returned empty or invalid base64 ESC/POS data.";
inline const std::string kInvalidResponse = "Brasslane returned an invalid ESC/POS response.";
inline const std::string kBlockedDefault =
    "Print delivery may already have reached the printer; automatic reprinting is blocked. Verify the printer and "
    "handle this job manually.";
inline const std::string kReadyNotSaved = "The fetched print job could not be saved durably; it was not sent to the printer.";
inline const std::string kIntentNotSaved =
    "The print-delivery intent could not be saved durably; the receipt was not sent to the printer.";
inline const std::string kCompletionNotSaved =
    "The printer accepted the job, but the completion record could not be saved. The job is marked uncertain to "
    "prevent automatic duplication.";
inline const std::string kCompletionRecord =
    "Print delivery returned success, but the completion record could not be saved. Verify the printer before "
    "retrying.";
// Reported, also with printed set to true, when a notification names a job already in the
// completed set.
inline const std::string kDuplicate = "Job was already sent; duplicate ignored. Physical printing is not confirmed.";
inline const std::string kStoppedAfterDelivery =
    "The application stopped after print delivery began. The printer may have received the job; automatic "
    "reprinting is blocked to avoid a duplicate.";

}  // namespace kestrova::test
