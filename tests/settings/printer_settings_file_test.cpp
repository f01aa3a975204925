// "printers.dat": the exact plain document, the limits of the reader, every load and save
// message, and that neither a failed load nor a failed save changes the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "platform/atomic_file.h"
#include "platform/protected_storage.h"
#include "settings/printer_settings_document.h"
#include "settings/printer_settings_file.h"
#include "data_home.h"
#include "system_errors.h"
#include "settings_test_support.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;

// Message shared by every plain document that decrypts but breaks a content rule (bad header,
// version, count, text length or field value); the document cases and the record-count test both
// expect it.
const std::u16string kInvalidData =
    u"Printer settings have an unsupported version or invalid data. The file has been preserved.";
// Message for a raw file whose byte count is zero or above kMaxPrinterSettingsFileBytes; the size
// cases expect it instead of a decryption message.
const std::u16string kInvalidSize = u"Printer settings file has an invalid or unsupported size.";

// Turns grouped hex text into raw bytes so the hand-written document can be compared with real
// output. Spaces and newlines are skipped, and each completed pair of digits becomes one byte, so
// "0D 00" gives the two bytes 0x0D and 0x00. A single digit left over at the end never reaches two
// digits and is dropped.
std::string fromHex(const char* hex)
{
    std::string bytes;
    std::string digits;
    for (const char* p = hex; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\n') continue;
        digits.push_back(*p);
        if (digits.size() == 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

// Covers both transports and non-ASCII UTF-16 text. The network printer has copies 2 and port
// 9100. The shared printer's name holds a non-ASCII unit and its destination is a share path with
// doubled backslashes.
std::vector<SavedPrinter> twoPrinters()
{
    return {networkPrinter(u"Bar", u"k|P1|x", u"10.0.0.5", 9100, 2),
            sharedPrinter(u"K\u00fcche", u"k|P2", u"\\\\srv\\Kitchen")};
}

// The document of twoPrinters(), written out by hand.
const char* const kTwoPrinterDocument =
    "4B535450524E5452 01000000 02000000"
    " 00000000 8C230000 02000000"
    " 03000000 4200610072 00"
    " 06000000 6B007C00500031007C007800"
    " 08000000 310030002E0030002E0030002E003500"
    " 01000000 00000000 01000000"
    " 05000000 4B00FC00630068006500"
    " 04000000 6B007C0050003200"
    " 0D000000 5C005C007300720076005C004B00690074006300680065006E00";

// Fixture whose user records every message the code shows, with its text and owner, in user.shown;
// the tests compare those entries with the expected texts.
class PrinterSettingsFileTest : public ::testing::Test {
protected:
    // Loads into a list that already holds a marker entry, so an untouched list is visible.
    bool load(std::vector<SavedPrinter>& printers)
    {
        // Any entry other than "marker" after a failed load shows that the loader wrote into the
        // caller's list before failing.
        printers = {networkPrinter(u"marker", u"m|M")};
        return loadPrinterSettings(printers);
    }

    // A failed load must do four things. It returns false, keeps the marker list as it was, sets
    // lastPrinterSettingsError to the text, and shows exactly one message with the same text. That
    // message has a null owner because load takes no window.
    void expectLoadFailure(const std::u16string& text)
    {
        std::vector<SavedPrinter> printers;
        EXPECT_FALSE(load(printers));
        ASSERT_EQ(printers.size(), 1u);
        EXPECT_EQ(printers[0].name, u"marker");
        EXPECT_EQ(toUtf8(lastPrinterSettingsError()), toUtf8(text));
        ASSERT_EQ(user.shown.size(), 1u);
        EXPECT_EQ(toUtf8(user.shown[0].text), toUtf8(text));
        EXPECT_EQ(user.shown[0].owner, nullptr);
    }

    // Collects shown messages and gives the helpers for the settings path and for writing and
    // reading the file.
    ThrowawayUser user;
};

TEST_F(PrinterSettingsFileTest, SavedTwoPrinterListDecryptsToTheExactDocument)
{
    // Only the address matters: the save passes it on as the owner of any message, and the failure
    // tests compare shown[0].owner with &owner.
    int owner = 0;
    // A successful save shows no message.
    ASSERT_TRUE(savePrinterSettings(twoPrinters(), &owner));
    EXPECT_TRUE(user.shown.empty());
    // The file must decrypt to exactly the hand-written bytes, not just to something that loads
    // back.
    EXPECT_EQ(user.decryptSettingsFile(), fromHex(kTwoPrinterDocument));
    // The atomic write goes through a ".tmp" sibling, which must be gone once the replace
    // succeeds.
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath() + ".tmp"));
    // Windows has no permission bits: there the account-bound encryption alone guards the file.
    if (!KESTROVA_EDITION_WINDOWS) {
        struct stat info {};
        ASSERT_EQ(stat(user.settingsPath().c_str(), &info), 0);
        // Masking with 0777 keeps only the permission bits; 0600 means only the owner may read and
        // write.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    // Loading replaces the marker entry, so exactly the two saved printers come back in saved
    // order.
    std::vector<SavedPrinter> loaded;
    ASSERT_TRUE(load(loaded));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].name, u"K\u00fcche");
    // A shared printer is stored and loaded with port 0; the document cases refuse a shared record
    // with any other port.
    EXPECT_EQ(loaded[1].transport, PrinterTransport::Shared);
    EXPECT_EQ(loaded[1].port, 0u);
    EXPECT_EQ(loaded[0].copies, 2);
    EXPECT_EQ(loaded[0].port, 9100u);
    // A successful load leaves the last error empty.
    EXPECT_TRUE(lastPrinterSettingsError().empty());
}

TEST_F(PrinterSettingsFileTest, MissingFileIsAnEmptyListWithoutMessage)
{
    // A missing file counts as an empty list: the load succeeds, shows nothing and does not create
    // the file.
    std::vector<SavedPrinter> printers;
    ASSERT_TRUE(load(printers));
    EXPECT_TRUE(printers.empty());
    EXPECT_TRUE(user.shown.empty());
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath()));
}

// Plain documents as they lie inside the protection, and whether they load.
struct DocumentCase {
    const char* label;
    std::string document;
    bool loads;
    // Expected printer count. It is only checked when loads is true and defaults to 0 for the
    // empty and failing cases.
    std::size_t printers = 0;
};

// Builds plain documents with the support helpers. documentRecord takes transport, port, copies,
// name, key and destination in that order, as the case labels show. The limits probed are 512
// units for a name and 4096 for a key or destination, each tried at the limit and one past it.
std::vector<DocumentCase> documentCases()
{
    const std::u16string host = u"10.0.0.5";
    // Valid network record with copies 1 and port 9100, so the id cases can vary only the key.
    auto net = [&](const std::u16string& key) { return documentRecord(0, 9100, 1, u"Bar", key, host); };
    // Notes on the table. "k|P1|" is 5 units, so 4091 more make a key of exactly 4096. Length 3
    // with only "Ba" behind it runs past the end. 0x80000001 would be negative as a signed 32-bit
    // value and must be refused, not wrapped. "P1" and "p1" load because ids compare exactly,
    // while "a|P7|x" and "b|P7" share id P7 and fail.
    std::vector<DocumentCase> cases = {
        {"empty list", documentHeader(0), true},
        {"empty list with a trailing byte", documentHeader(0) + '\0', false},
        {"wrong magic", "KSTPRNTX" + u32le(1) + u32le(0), false},
        {"version 2", documentHeader(0, 2), false},
        {"version 0", documentHeader(0, 0), false},
        {"one record", documentOf({net(u"k|P1")}), true, 1},
        {"count larger than the records", documentHeader(2) + net(u"k|P1"), false},
        {"count smaller than the records", documentHeader(1) + net(u"k|P1") + net(u"k|P2"), false},
        {"name of 512 units", documentOf({documentRecord(0, 9100, 1, std::u16string(512, u'n'), u"k|P1", host)}), true,
         1},
        {"name of 513 units", documentOf({documentRecord(0, 9100, 1, std::u16string(513, u'n'), u"k|P1", host)}),
         false},
        {"key of 4096 units",
         documentOf({documentRecord(0, 9100, 1, u"Bar", u"k|P1|" + std::u16string(4091, u'x'), host)}), true, 1},
        {"key of 4097 units",
         documentOf({documentRecord(0, 9100, 1, u"Bar", u"k|P1|" + std::u16string(4092, u'x'), host)}), false},
        {"destination of 4096 units",
         documentOf({documentRecord(1, 0, 1, u"Bar", u"k|P1", std::u16string(4096, u'q'))}), true, 1},
        {"destination of 4097 units",
         documentOf({documentRecord(1, 0, 1, u"Bar", u"k|P1", std::u16string(4097, u'q'))}), false},
        {"text length beyond the end",
         documentHeader(1) + u32le(0) + u32le(9100) + u32le(1) + u32le(3) + utf16le(u"Ba"), false},
        {"record cut short in its numbers", documentHeader(1) + u32le(0) + u32le(9100), false},
        {"port 65535", documentOf({documentRecord(0, 65535, 1, u"Bar", u"k|P1", host)}), true, 1},
        {"port 65536 on a network printer", documentOf({documentRecord(0, 65536, 1, u"Bar", u"k|P1", host)}), false},
        {"port 65536 on a shared printer", documentOf({documentRecord(1, 65536, 1, u"Bar", u"k|P1", u"Q")}), false},
        {"shared printer with a port", documentOf({documentRecord(1, 9100, 1, u"Bar", u"k|P1", u"Q")}), false},
        {"network printer with port 0", documentOf({documentRecord(0, 0, 1, u"Bar", u"k|P1", host)}), false},
        {"transport 2", documentOf({documentRecord(2, 9100, 1, u"Bar", u"k|P1", host)}), false},
        {"copies 0", documentOf({documentRecord(0, 9100, 0, u"Bar", u"k|P1", host)}), false},
        {"copies 1", documentOf({documentRecord(0, 9100, 1, u"Bar", u"k|P1", host)}), true, 1},
        {"copies 99", documentOf({documentRecord(0, 9100, 99, u"Bar", u"k|P1", host)}), true, 1},
        {"copies 100", documentOf({documentRecord(0, 9100, 100, u"Bar", u"k|P1", host)}), false},
        {"copies with the top bit set", documentOf({documentRecord(0, 9100, 0x80000001u, u"Bar", u"k|P1", host)}),
         false},
        {"empty name", documentOf({documentRecord(0, 9100, 1, u"", u"k|P1", host)}), false},
        {"key without an id", documentOf({documentRecord(0, 9100, 1, u"Bar", u"k|", host)}), false},
        {"ids differing in case", documentOf({net(u"k|P1"), net(u"k|p1")}), true, 2},
        {"the same id twice", documentOf({net(u"a|P7|x"), net(u"b|P7")}), false},
    };
    // The header is 16 bytes: 8 of magic, then version and count, as the hand-written document
    // shows. Cutting it to 8 to 15 bytes keeps at most the magic and truncates the numbers.
    for (std::size_t size = 8; size < 16; ++size) {
        cases.push_back({"8 to 15 bytes", documentHeader(0).substr(0, size), false});
    }
    return cases;
}

TEST_F(PrinterSettingsFileTest, DocumentsLoadOnlyWhenEveryRuleHolds)
{
    // Each case is written through the protection, so only the plain document's rules are being
    // tested.
    for (const DocumentCase& c : documentCases()) {
        SCOPED_TRACE(c.label);
        // Cleared each round because expectLoadFailure asserts exactly one shown message.
        user.shown.clear();
        user.writeProtectedDocument(c.document);
        const std::string before = user.readSettingsFile();
        if (c.loads) {
            std::vector<SavedPrinter> printers;
            EXPECT_TRUE(load(printers));
            EXPECT_EQ(printers.size(), c.printers);
            EXPECT_TRUE(user.shown.empty());
            EXPECT_TRUE(lastPrinterSettingsError().empty());
        } else {
            expectLoadFailure(kInvalidData);
        }
        // Neither a successful nor a failed load may rewrite the file.
        EXPECT_EQ(user.readSettingsFile(), before);
    }
}

TEST_F(PrinterSettingsFileTest, RecordCountIsLimitedTo20000)
{
    // Ids 0 to 20000 are all distinct, so only the record count can make the larger document fail.
    std::vector<std::string> records;
    for (int i = 0; i < 20'001; ++i) {
        std::string id = std::to_string(i);
        records.push_back(documentRecord(0, 9100, 1, u"P", u"k|" + std::u16string(id.begin(), id.end()), u"h"));
    }
    // Exactly 20,000 records, which is still allowed.
    std::string atLimit = documentHeader(20'000);
    for (int i = 0; i < 20'000; ++i) atLimit += records[static_cast<std::size_t>(i)];
    user.writeProtectedDocument(atLimit);
    std::vector<SavedPrinter> printers;
    ASSERT_TRUE(load(printers));
    EXPECT_EQ(printers.size(), 20'000u);

    // 20,001 records, one over the limit.
    user.writeProtectedDocument(documentOf(records));
    expectLoadFailure(kInvalidData);
}

TEST_F(PrinterSettingsFileTest, FilesThatCannotBeReadOrDecryptedAreReportedAndKept)
{
    struct FileCase {
        const char* label;
        std::string bytes;
        std::u16string message;
    };
    // The decryption message names Windows on every edition.
    const std::u16string kCannotDecrypt =
        u"Windows could not decrypt printer settings for this user. The file has been preserved.";
    std::string protectedEmpty;
    {
        int error = 0;
        // Protects a real empty document so the cases below can damage or truncate genuine
        // protected bytes.
        ASSERT_TRUE(protectData(documentHeader(0), u"Kestrova Printer Settings", protectedEmpty, error));
    }
    std::string damaged = protectedEmpty;
    // The last byte lies in the part every edition authenticates (Wine's data protection
    // leaves some header fields unchecked).
    damaged[damaged.size() - 1] ^= 0x01;
    // Zero bytes and an oversize file fail the size check before decryption. Plain, damaged and
    // truncated data get the decryption message.
    const std::vector<FileCase> cases = {
        {"zero bytes", "", kInvalidSize},
        {"one byte over the limit", std::string(kMaxPrinterSettingsFileBytes + 1, 'x'), kInvalidSize},
        {"plain document instead of a protected one", documentHeader(0), kCannotDecrypt},
        {"damaged protection", damaged, kCannotDecrypt},
        {"truncated protection", protectedEmpty.substr(0, protectedEmpty.size() - 1), kCannotDecrypt},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        user.shown.clear();
        user.writeSettingsFile(c.bytes);
        expectLoadFailure(c.message);
        // The raw bytes must survive byte for byte, whatever the reason for the failure.
        EXPECT_EQ(user.readSettingsFile(), c.bytes);
    }
}

TEST_F(PrinterSettingsFileTest, FileOfAnotherUserIsNotDecrypted)
{
    if (KESTROVA_EDITION_WINDOWS) {
        GTEST_SKIP() << "Windows binds the file to the account the suite runs as; a second account cannot be played";
    }
    // The file is encrypted under the first user's key before the key is switched.
    ASSERT_TRUE(savePrinterSettings(twoPrinters(), nullptr));
    // From here on, protection uses a key file of its own, standing for a second account.
    setProtectionKeyFile(user.root() + "/config/other-user.key");
    int error = 0;
    std::string unused;
    ASSERT_TRUE(protectData("x", u"other", unused, error));  // the other user has a key of their own
    // The file saved under the first key must not decrypt under the second.
    expectLoadFailure(u"Windows could not decrypt printer settings for this user. The file has been preserved.");
}

TEST_F(PrinterSettingsFileTest, DecryptedDocumentAbove32MiBIsRefused)
{
    // The size limit applies to the decrypted document too; here it is one zero byte over
    // kMaxPrinterSettingsDocumentBytes.
    user.writeProtectedDocument(std::string(kMaxPrinterSettingsDocumentBytes + 1, '\0'));
    expectLoadFailure(u"Decrypted printer settings exceed the supported size. The file has been preserved.");
}

TEST_F(PrinterSettingsFileTest, ProtectedEmptyDocumentIsAnEmptyList)
{
    // Unlike a plain document cut to 8 to 15 bytes, an empty protected document loads as an empty
    // list.
    user.writeProtectedDocument("");
    std::vector<SavedPrinter> printers;
    ASSERT_TRUE(load(printers));
    EXPECT_TRUE(printers.empty());
}

TEST_F(PrinterSettingsFileTest, SettingsPathThatIsADirectoryCannotBeOpened)
{
    // A directory at the settings path makes the open fail; the message appends the system text of
    // that error.
    std::filesystem::create_directories(user.settingsPath());
    expectLoadFailure(u"Could not open printer settings: " + windowsErrorText(test::directoryInTheWayError()));
}

TEST_F(PrinterSettingsFileTest, UnusableDataFolderFailsLoadAndSave)
{
    // A regular file where the data folder's parent should be.
    std::filesystem::create_directories(user.root() + "/blocked");
    {
        std::ofstream(user.root() + "/blocked/file") << "x";
    }
    // Points the data home below a regular file, so no settings path can be formed.
    test::useDataHome(user.root() + "/blocked/file");
    // An empty path is how the failure shows, and both load and save report the folder message for
    // it.
    EXPECT_EQ(printerSettingsPath(), "");
    expectLoadFailure(u"Could not access the Local AppData folder.");

    user.shown.clear();
    int owner = 0;
    EXPECT_FALSE(savePrinterSettings(twoPrinters(), &owner));
    ASSERT_EQ(user.shown.size(), 1u);
    EXPECT_EQ(toUtf8(user.shown[0].text), "Could not access the Local AppData folder.");
    // Unlike load, save passes its owner on to the message.
    EXPECT_EQ(user.shown[0].owner, &owner);
}

TEST_F(PrinterSettingsFileTest, FailedReplacementKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE(savePrinterSettings(twoPrinters(), nullptr));
    const std::string before = user.readSettingsFile();
    // Failing the atomic write for every path makes the replacement fail; the message carries the
    // text for EIO.
    setAtomicWriteFaultHook([](const std::string&) { return false; });

    int owner = 0;
    std::vector<SavedPrinter> changed = twoPrinters();
    // The list differs from the saved one, so an unchanged file proves the old content was kept.
    changed.pop_back();
    EXPECT_FALSE(savePrinterSettings(changed, &owner));
    ASSERT_EQ(user.shown.size(), 1u);
    EXPECT_EQ(toUtf8(user.shown[0].text),
              toUtf8(u"Could not atomically save printer settings: " + windowsErrorText(EIO)));
    EXPECT_EQ(user.shown[0].owner, &owner);
    EXPECT_EQ(user.readSettingsFile(), before);
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath() + ".tmp"));
}

TEST_F(PrinterSettingsFileTest, ReplacementRefusedByTheTargetLeavesNoTemporaryFile)
{
    // A directory with content where the file should be: the move over it fails.
    std::filesystem::create_directories(user.settingsPath() + "/inside");
    // The target is a non-empty directory, so the move over it fails after the temporary file was
    // written.
    EXPECT_FALSE(savePrinterSettings(twoPrinters(), nullptr));
    ASSERT_EQ(user.shown.size(), 1u);
    EXPECT_EQ(toUtf8(user.shown[0].text),
              toUtf8(u"Could not atomically save printer settings: " + windowsErrorText(test::directoryInTheWayError())));
    // The save must not remove the directory that blocks it.
    EXPECT_TRUE(std::filesystem::is_directory(user.settingsPath() + "/inside"));
    // The temporary file written before the failed move must be removed.
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath() + ".tmp"));
}

// The three steps of writing the file each have their own message, whatever the error number.
TEST_F(PrinterSettingsFileTest, EachStepOfTheReplacementHasItsOwnMessage)
{
    const std::u16string create = u"Could not create protected printer settings file: ";
    const std::u16string write = u"Could not write protected printer settings: ";
    const std::u16string replace = u"Could not atomically save printer settings: ";
    struct Case {
        const char* name;
        // With None no step is failed by the hook; creating the temporary fails because a
        // directory already holds its name.
        AtomicWriteStep failing;  // None: the temporary name is taken by a directory
        std::u16string message;
    };
    const Case cases[] = {
        {"temporary name taken by a directory", AtomicWriteStep::None, create + windowsErrorText(test::directoryInTheWayError())},
        {"temporary file cannot be created", AtomicWriteStep::CreateTemporary, create + windowsErrorText(EIO)},
        {"temporary file cannot be written", AtomicWriteStep::WriteTemporary, write + windowsErrorText(EIO)},
        {"file cannot be replaced", AtomicWriteStep::Replace, replace + windowsErrorText(EIO)},
    };
    ASSERT_TRUE(savePrinterSettings(twoPrinters(), nullptr));
    const std::string before = user.readSettingsFile();
    std::vector<SavedPrinter> changed = twoPrinters();
    changed.pop_back();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user.shown.clear();
        const std::string temporary = user.settingsPath() + ".tmp";
        // Only the None case places a directory at the temporary name.
        if (c.failing == AtomicWriteStep::None) std::filesystem::create_directories(temporary + "/inside");
        // Fails only the chosen step and lets every other step run; for None every step passes.
        setAtomicWriteStepFaultHook([&](const std::string&, AtomicWriteStep step) { return step != c.failing; });

        int owner = 0;
        EXPECT_FALSE(savePrinterSettings(changed, &owner));
        // The hook is cleared before the assertions, so an ASSERT that returns early cannot leave
        // it set for later cases.
        setAtomicWriteStepFaultHook(nullptr);

        ASSERT_EQ(user.shown.size(), 1u);
        EXPECT_EQ(toUtf8(user.shown[0].text), toUtf8(c.message));
        EXPECT_EQ(user.shown[0].owner, &owner);
        // Whichever step failed, the old file stays as it was.
        EXPECT_EQ(user.readSettingsFile(), before);
        if (c.failing == AtomicWriteStep::None) {
            EXPECT_TRUE(std::filesystem::is_directory(temporary + "/inside")) << "removed what it did not create";
            // The save left the directory in place; it is removed here so the next case starts
            // without it.
            std::filesystem::remove_all(temporary);
        }
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }
}

TEST_F(PrinterSettingsFileTest, EncryptionFailureIsReportedAndNothingIsWritten)
{
    if (KESTROVA_EDITION_WINDOWS) {
        GTEST_SKIP() << "the system's data protection offers no way to make it fail for one test";
    }
    std::filesystem::create_directories(user.root() + "/config");
    {
        std::ofstream(user.root() + "/config/not-a-directory") << "x";
    }
    // The key file's parent is a regular file, so protection cannot work and the save must stop
    // before writing.
    setProtectionKeyFile(user.root() + "/config/not-a-directory/protection.key");
    EXPECT_FALSE(savePrinterSettings(twoPrinters(), nullptr));
    ASSERT_EQ(user.shown.size(), 1u);
    // Only the prefix is fixed; rfind from position 0 equal to 0 means the text starts with it,
    // and the system's error text follows.
    EXPECT_EQ(toUtf8(user.shown[0].text).rfind("Windows could not encrypt printer settings: ", 0), 0u);
    // No settings file may appear when encryption fails.
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath()));
}

TEST_F(PrinterSettingsFileTest, InvalidListIsNotSaved)
{
    ASSERT_TRUE(savePrinterSettings(twoPrinters(), nullptr));
    const std::string before = user.readSettingsFile();
    struct SaveCase {
        const char* label;
        std::vector<SavedPrinter> printers;
        std::string message;
    };
    std::vector<SavedPrinter> badCopies = twoPrinters();
    // The second printer is invalid, and messages count printers from 1, hence "Printer 2".
    badCopies[1].copies = 100;
    std::vector<SavedPrinter> duplicate = twoPrinters();
    // Id P1 is already used by the first printer's key "k|P1|x".
    duplicate[1].apiKey = u"other|P1";
    const std::vector<SaveCase> cases = {
        {"copies 100", badCopies,
         "Cannot save printer settings: Printer 2: copies must be between 1 and 99. No changes were saved."},
        {"duplicate id", duplicate,
         "Cannot save printer settings: Printer 2 uses a printer ID that is already mapped. Each printer ID may "
         "only be configured once. No changes were saved."},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.label);
        user.shown.clear();
        EXPECT_FALSE(savePrinterSettings(c.printers, nullptr));
        ASSERT_EQ(user.shown.size(), 1u);
        EXPECT_EQ(toUtf8(user.shown[0].text), c.message);
        // A refused list leaves the earlier file untouched.
        EXPECT_EQ(user.readSettingsFile(), before);
    }
}

TEST_F(PrinterSettingsFileTest, ListTooLargeToSerialiseIsNotSaved)
{
    // 20,000 valid records of about 1.9 KB each: beyond the 32 MiB document limit.
    std::vector<SavedPrinter> printers;
    // The count is exactly at the limit, so only the document size can make this list fail.
    printers.reserve(20'000);
    for (int i = 0; i < 20'000; ++i) {
        std::string id = std::to_string(i);
        printers.push_back(networkPrinter(std::u16string(512, u'n'), u"k|" + std::u16string(id.begin(), id.end()) +
                                                                         u"|" + std::u16string(400, u'x')));
    }
    std::string document;
    // The serializer itself refuses the list.
    EXPECT_FALSE(serializePrinterDocument(printers, document));
    // Save reports the serializer's refusal with its own message.
    EXPECT_FALSE(savePrinterSettings(printers, nullptr));
    ASSERT_EQ(user.shown.size(), 1u);
    EXPECT_EQ(
        toUtf8(user.shown[0].text),
        "Cannot save printer settings: settings are too large or could not be serialized. No changes were saved.");
    // Nothing is written when serializing fails.
    EXPECT_FALSE(std::filesystem::exists(user.settingsPath()));
}

TEST(PrinterDocumentTest, SerialisedDocumentParsesBackToTheSameList)
{
    std::string document;
    ASSERT_TRUE(serializePrinterDocument(twoPrinters(), document));
    // The writer's output must match the hand-written bytes exactly.
    EXPECT_EQ(document, fromHex(kTwoPrinterDocument));
    std::vector<SavedPrinter> parsed;
    // Parsing gives back the same keys and destinations, backslashes included.
    ASSERT_TRUE(parsePrinterDocument(document, parsed));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].apiKey, u"k|P1|x");
    EXPECT_EQ(parsed[1].destination, u"\\\\srv\\Kitchen");
}

TEST(PrinterDocumentTest, WriterRefusesTextsBeyondTheirLimits)
{
    // Preset so the test can show that a refused write leaves the output string as it was.
    std::string document = "unchanged";
    // The writer enforces the same text limits as the reader: 513 units for a name and 4097 for a
    // destination are both refused.
    EXPECT_FALSE(serializePrinterDocument({networkPrinter(std::u16string(513, u'n'), u"k|P1")}, document));
    EXPECT_FALSE(serializePrinterDocument({sharedPrinter(u"n", u"k|P1", std::u16string(4097, u'q'))}, document));
    EXPECT_EQ(document, "unchanged");
}

}  // namespace
}  // namespace kestrova
