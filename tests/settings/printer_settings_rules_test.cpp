// The validation rules of saved printers, the printer id rule, the form's number parsing and
// the system error texts.
#include <gtest/gtest.h>

#include "settings/form_text.h"
#include "settings/printer_settings_file.h"
#include "settings_test_support.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;

// The id is the text between the first and second "|" and must not be empty; any further fields
// are ignored. The key limit still applies: "k|" plus 4094 units is 4096 and passes, but 4095
// units make 4097 and fail even though the id is not empty.
TEST(ExtractPrinterIdTest, IdIsTheNonEmptySecondField)
{
    struct Case {
        std::u16string key;
        bool found;
        std::u16string id;
    };
    const Case cases[] = {
        {u"abc|P7|xyz", true, u"P7"},
        {u"abc|P7", true, u"P7"},
        {u"a|b|c|d", true, u"b"},
        {u"abc|P7|", true, u"P7"},
        {u"|P7", false, u""},
        {u"abc|", false, u""},
        {u"abc||x", false, u""},
        {u"abc", false, u""},
        {u"", false, u""},
        {u"k|" + std::u16string(4094, u'i'), true, std::u16string(4094, u'i')},
        {u"k|" + std::u16string(4095, u'i'), false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.key.substr(0, 20)));
        // Preset to a non-empty value; only a successful extraction's result is checked.
        std::u16string id = u"before";
        EXPECT_EQ(extractPrinterId(c.key, id), c.found);
        if (c.found) {
            EXPECT_EQ(id, c.id);
        }
    }
}

// Validation returns true with an empty reason, or false with the reason for the first rule that
// fails. "name checked before the key" fixes that order. Network hosts may be up to 255 units, may
// hold colons, brackets and non-ASCII text, but no space, slash, backslash or DEL. Shared names
// may be up to 4096 units with spaces, but no tab and no port. A shared name over 4096 gets the
// general destination reason.
TEST(ValidateSavedPrinterTest, EachRuleHasItsReason)
{
    const std::u16string kName = u"enter a printer name of at most 512 characters";
    const std::u16string kKey = u"enter a Print API key with a non-empty printer ID after the first |";
    const std::u16string kDestination = u"enter a valid printer destination";
    const std::u16string kCopies = u"copies must be between 1 and 99";
    const std::u16string kShared = u"enter a valid Windows shared-printer name";
    const std::u16string kHost = u"enter a valid TCP printer host and port";
    const std::u16string kType = u"select a supported printer type";

    // Each helper starts from a valid printer and applies one change, so each case tests a single
    // rule.
    auto net = [](auto change) {
        SavedPrinter p = networkPrinter(u"Bar", u"k|P1", u"printer.local", 9100);
        change(p);
        return p;
    };
    auto shared = [](auto change) {
        SavedPrinter p = sharedPrinter(u"Bar", u"k|P1", u"Kitchen");
        change(p);
        return p;
    };
    struct Case {
        const char* label;
        SavedPrinter printer;
        std::u16string reason;  // empty: valid
    };
    const Case cases[] = {
        {"plain network printer", net([](SavedPrinter&) {}), u""},
        {"empty name", net([](SavedPrinter& p) { p.name.clear(); }), kName},
        {"name of 513", net([](SavedPrinter& p) { p.name.assign(513, u'n'); }), kName},
        {"name checked before the key", net([](SavedPrinter& p) {
             p.name.clear();
             p.apiKey = u"x";
         }),
         kName},
        {"key without id", net([](SavedPrinter& p) { p.apiKey = u"k|"; }), kKey},
        {"empty destination", net([](SavedPrinter& p) { p.destination.clear(); }), kDestination},
        {"copies 0", net([](SavedPrinter& p) { p.copies = 0; }), kCopies},
        {"copies 100", net([](SavedPrinter& p) { p.copies = 100; }), kCopies},
        {"copies 99", net([](SavedPrinter& p) { p.copies = 99; }), u""},
        {"host with colon and brackets", net([](SavedPrinter& p) { p.destination = u"[::1]:9100"; }), u""},
        {"non-ASCII host", net([](SavedPrinter& p) { p.destination = u"dr\u00fccker.example"; }), u""},
        {"host with a space", net([](SavedPrinter& p) { p.destination = u"my printer"; }), kHost},
        {"host with a slash", net([](SavedPrinter& p) { p.destination = u"host/path"; }), kHost},
        {"host with a backslash", net([](SavedPrinter& p) { p.destination = u"host\\x"; }), kHost},
        {"host with DEL", net([](SavedPrinter& p) { p.destination = u"host\x7f"; }), kHost},
        {"host of 255", net([](SavedPrinter& p) { p.destination.assign(255, u'h'); }), u""},
        {"host of 256", net([](SavedPrinter& p) { p.destination.assign(256, u'h'); }), kHost},
        {"network port 0", net([](SavedPrinter& p) { p.port = 0; }), kHost},
        {"network port 65536", net([](SavedPrinter& p) { p.port = 65536; }), kHost},
        {"network port 65535", net([](SavedPrinter& p) { p.port = 65535; }), u""},
        {"shared printer", shared([](SavedPrinter&) {}), u""},
        {"share path with spaces", shared([](SavedPrinter& p) { p.destination = u"\\\\srv\\Front Desk"; }), u""},
        {"shared name of 4096", shared([](SavedPrinter& p) { p.destination.assign(4096, u's'); }), u""},
        {"shared name of 4097", shared([](SavedPrinter& p) { p.destination.assign(4097, u's'); }), kDestination},
        {"shared name with a tab", shared([](SavedPrinter& p) { p.destination = u"Front\tDesk"; }), kShared},
        {"shared printer with a port", shared([](SavedPrinter& p) { p.port = 9100; }), kShared},
        {"unknown transport", net([](SavedPrinter& p) { p.transport = static_cast<PrinterTransport>(2); }), kType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::u16string reason;
        // The return value must agree with whether a reason is expected.
        EXPECT_EQ(validateSavedPrinter(c.printer, reason), c.reason.empty());
        EXPECT_EQ(toUtf8(reason), toUtf8(c.reason));
    }
}

TEST(ValidatePrinterListTest, IdsMustBeUniqueExactlyAndTheLaterRecordIsNamed)
{
    std::u16string error;
    EXPECT_TRUE(validatePrinterList({}, error));
    // An empty list is valid, and ids that differ only in case count as different.
    EXPECT_TRUE(validatePrinterList({networkPrinter(u"A", u"k|P1"), networkPrinter(u"B", u"k|p1")}, error));

    // "a|P7|x" and "def|P7" share id P7; the later record, position 3, is the one named.
    EXPECT_FALSE(validatePrinterList(
        {networkPrinter(u"A", u"a|P7|x"), networkPrinter(u"B", u"k|P8"), networkPrinter(u"C", u"def|P7")}, error));
    EXPECT_EQ(toUtf8(error),
              "Printer 3 uses a printer ID that is already mapped. Each printer ID may only be configured once.");

    // A record's own reason comes back as "Printer N: reason." with its 1-based position.
    EXPECT_FALSE(
        validatePrinterList({networkPrinter(u"A", u"k|P1"), networkPrinter(u"B", u"k|P2", u"h", 9100, 0)}, error));
    EXPECT_EQ(toUtf8(error), "Printer 2: copies must be between 1 and 99.");

    // These identical records also share an id, yet the count message wins, so the count is
    // checked before the ids.
    std::vector<SavedPrinter> tooMany(kMaxSavedPrinters + 1, networkPrinter(u"A", u"k|P1"));
    EXPECT_FALSE(validatePrinterList(tooMany, error));
    EXPECT_EQ(toUtf8(error), "too many printer mappings");
}

// Whitespace, including tab, CR and LF, is trimmed first and a leading "+" is accepted. The value
// must be a whole decimal number from 1 to maximum. A value far too large for int is refused
// rather than overflowed, and a non-ASCII digit is refused.
TEST(FormTextTest, BoundedIntegersAreWholeTrimmedDecimalNumbers)
{
    struct Case {
        std::u16string text;
        int maximum;
        bool valid;
        int value;
    };
    const Case cases[] = {
        {u" 7 ", 99, true, 7},
        {u"\t12\r\n", 99, true, 12},
        {u"+7", 99, true, 7},
        {u"99", 99, true, 99},
        {u"100", 99, false, 0},
        {u"0", 99, false, 0},
        {u"-7", 99, false, 0},
        {u"7a", 99, false, 0},
        {u"1 2", 99, false, 0},
        {u"", 99, false, 0},
        {u"   ", 99, false, 0},
        {u"+", 99, false, 0},
        {u"65535", 65535, true, 65535},
        {u"65536", 65535, false, 0},
        {u"99999999999999999999999", 65535, false, 0},
        {u"\u0667", 99, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        // Preset to -1; the value is only checked when the parse succeeds.
        int value = -1;
        EXPECT_EQ(parseBoundedInteger(c.text, c.maximum, value), c.valid);
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
    // Trimming removes only the outer whitespace and keeps the inner space.
    EXPECT_EQ(trimFormText(u" \t a b \r\n"), u"a b");
}

TEST(WindowsErrorTextTest, SocketNumbersAndErrnoValuesHaveTheSystemText)
{
    // On Windows the wording comes from the system, so only its presence, the missing trailing
    // line break and the absence of the fallback text are checked.
    if (KESTROVA_EDITION_WINDOWS) {
        // The system's own wording (Wine's differs from Windows'): present and without the
        // line break the system ends it with.
        for (int code : {10061, 2, 5}) {
            const std::string text = toUtf8(windowsErrorText(code));
            ASSERT_FALSE(text.empty()) << code;
            EXPECT_NE(text.back(), '\n') << code;
            EXPECT_NE(text, "Unknown Windows error.") << code;
        }
        return;
    }
    // Elsewhere the socket numbers and errno values map to fixed texts.
    EXPECT_EQ(toUtf8(windowsErrorText(10061)), "Connection refused");
    EXPECT_EQ(toUtf8(windowsErrorText(10060)), "Connection timed out");
    EXPECT_EQ(toUtf8(windowsErrorText(ENOENT)), "No such file or directory");
}

}  // namespace
}  // namespace kestrova
