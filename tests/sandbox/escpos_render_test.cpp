// The dashboard's ESC/POS renderer: what a person sees must be what the printer received,
// with every byte it cannot draw shown as a marker rather than lost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "escpos_layout.h"
#include "escpos_svg.h"

namespace kestrova::sandbox {
namespace {

using namespace std::string_literals;

// The markers must be listed in the order they appear in the stream.
struct TextCase {
    const char* name;
    std::string bytes;
    std::string text;
    std::vector<std::string> markers;
};

TEST(EscPosLayout, TextAndMarkers)
{
    // The s suffix keeps embedded NUL bytes in the literals. In the two truncation cases the
    // marker counts the bytes left over: one lone ESC is 1 byte, "ESC E" is 2, and the raster
    // header's 8 bytes plus "AB" make 10, because y = 9 needs 9 data bytes. In the complete raster
    // case, xL = 1 byte is 8 dots and yL = 2 rows, so exactly the 2 bytes "AB" are skipped and C
    // is printed.
    const std::vector<TextCase> cases = {
        {"lines", "Hello\nWorld\n", "Hello\nWorld", {}},
        {"last line without LF", "A\nB", "A\nB", {}},
        {"CR is not a line", "A\r\nB\r\n", "A\nB", {}},
        {"empty lines kept", "A\n\nB\n", "A\n\nB", {}},
        {"tab to column 8", "A\tB\n", "A       B", {}},
        {"code page 437", "caf\x82 \x9c" "5\n", "café £5", {}},
        {"wraps at 48 columns", std::string(50, 'x') + "\n", std::string(48, 'x') + "\n" + "xx", {}},
        {"double width wraps at 24", "\x1d!\x10" + std::string(25, 'y'), std::string(24, 'y') + "\ny", {}},
        {"styles print nothing", "\x1b@\x1b" "E\x01\x1b-\x02\x1d!\x11\x1b" "a\x01\x1d" "B\x01" "Hi\n", "Hi", {}},
        {"full cut", "A\n\x1dV\x00"s, "A\n-- cut --", {}},
        {"partial cut after feed", "A\n\x1dV\x42\x03", "A\n\n-- partial cut --", {}},
        {"cut ends a pending line", "A\x1bm", "A\n-- partial cut --", {}},
        {"ESC i is a full cut", "\x1bi", "-- cut --", {}},
        {"print and feed lines", "A\x1b" "d\x03" "B\n", "A\n\n\nB", {}},
        {"unknown ESC command", "A\x1bxB\n", "A[ESC x]B", {"[ESC x]"}},
        {"unknown GS command", "\x1dZ\n", "[GS Z]", {"[GS Z]"}},
        {"FS and DLE", "\x1cp\x10\x04\n", "[FS p][DLE 0x04]", {"[FS p]", "[DLE 0x04]"}},
        {"stray control byte", "A\x07" "B\n", "A[0x07]B", {"[0x07]"}},
        {"NUL", "\0\n"s, "[0x00]", {"[0x00]"}},
        {"cut off after ESC", "AB\x1b", "AB[incomplete ESC:1 bytes]", {"[incomplete ESC:1 bytes]"}},
        {"cut off parameter", "\x1b" "E", "[incomplete ESC E:2 bytes]", {"[incomplete ESC E:2 bytes]"}},
        {"bad alignment value", "\x1b" "a\x07" "A\n", "[ESC a 0x07]A", {"[ESC a 0x07]"}},
        {"bad cut mode", "\x1dV\x05", "[GS V 0x05]", {"[GS V 0x05]"}},
        {"other code page", "\x1bt\x02" "A\n", "[code page 2 (drawn as 437)]A", {"[code page 2 (drawn as 437)]"}},
        {"drawer pulse", "\x1bp\x00\x19\xfa"s, "[cash drawer pulse]", {"[cash drawer pulse]"}},
        {"barcode NUL-terminated", "\x1dk\x04" "123\0" "A\n"s, "[barcode 4: 123]A", {"[barcode 4: 123]"}},
        {"barcode with length", "\x1dk\x49\x03" "abc\n", "[barcode 73: abc]", {"[barcode 73: abc]"}},
        {"2D code stored and printed", "\x1d(k\x06\x00" "1P0url" "\x1d(k\x03\x00" "1Q0"s,
         "[2D code data: url][2D code printed]", {"[2D code data: url]", "[2D code printed]"}},
        {"raster image skipped whole", "\x1dv0\x00\x01\x00\x02\x00" "\x41\x42" "C\n"s, "[raster image 8x2 dots]C",
         {"[raster image 8x2 dots]"}},
        {"raster image cut off", "\x1dv0\x00\x01\x00\x09\x00" "AB"s, "[incomplete GS v:10 bytes]",
         {"[incomplete GS v:10 bytes]"}},
    };
    // SCOPED_TRACE adds the case's name to any failure inside the loop.
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReceiptLayout layout = layoutEscPos(c.bytes);
        EXPECT_EQ(layout.plainText(), c.text);
        EXPECT_EQ(layout.markers, c.markers);
    }
}

TEST(EscPosLayout, StylesFollowTheCommands)
{
    // Bold on, ESC @ resets it; ESC ! sets font B, bold, double height and width and underline.
    const ReceiptLayout layout =
        layoutEscPos("\x1b" "E\x01" "A\x1b@" "B\n" "\x1b!\xb9" "C\x1b!\x00" "D\n" "\x1d!\x21" "E\n"s);
    // The three LFs make three lines. Within the first line, ESC @ splits "A" and "B" into two
    // runs with different bold.
    ASSERT_EQ(layout.lines.size(), 3u);

    const auto& first = layout.lines[0].runs;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[0].style.bold);
    EXPECT_FALSE(first[1].style.bold);
    // Nothing is scaled yet, so the line is one cell high.
    EXPECT_EQ(layout.lines[0].height, kCellHeight);

    const auto& second = layout.lines[1].runs;
    ASSERT_EQ(second.size(), 2u);
    const TextStyle big{true, 1, 2, 2, false, true};
    EXPECT_EQ(second[0].style, big);
    // The single character "C" is two font-B cells wide at double width.
    EXPECT_EQ(second[0].width, 2 * kFontBWidth);
    EXPECT_EQ(second[1].style, TextStyle{});
    // The line is as tall as its tallest run, here the double-height "C".
    EXPECT_EQ(layout.lines[1].height, 2 * kCellHeight);

    const auto& third = layout.lines[2].runs;
    ASSERT_EQ(third.size(), 1u);
    // GS ! 0x21 puts 2 in the high nibble and 1 in the low nibble, giving a width scale of 3 and a
    // height scale of 2.
    EXPECT_EQ(third[0].style.widthScale, 3);
    EXPECT_EQ(third[0].style.heightScale, 2);
    EXPECT_EQ(third[0].width, 3 * kFontAWidth);
}

TEST(EscPosLayout, AlignmentIsTakenWhenTheLineStarts)
{
    // ESC a accepts the ASCII digits '2' and '0' as well as the byte values.
    const ReceiptLayout layout =
        layoutEscPos("\x1b" "a\x01" "centre\n" "\x1b" "a2right\x1b" "a0" "\n" "left\n"s);
    ASSERT_EQ(layout.lines.size(), 3u);
    EXPECT_EQ(layout.lines[0].alignment, Alignment::Center);
    EXPECT_EQ(layout.lines[1].alignment, Alignment::Right);  // ESC a 0 mid-line applies to the next
    EXPECT_EQ(layout.lines[2].alignment, Alignment::Left);
}

TEST(EscPosSvg, DrawsTextStylesAndMarkers)
{
    const std::string svg = receiptSvg(
        layoutEscPos("\x1b" "a\x01" "ABC\n" "\x1b" "a\x00\x1b" "E\x01" "<b&>\x1b" "E\x00\n" "\x1b-\x01u\n" "\x1bq\n"
                     "\x1d" "B\x01" "R\n" "\x1dV\x00"s));
    // rfind from 0 checks that the output starts with the svg element.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
    // Centred: 16 margin + (576 - 3 * 12) / 2.
    EXPECT_NE(svg.find("x=\"286\""), std::string::npos);
    EXPECT_NE(svg.find("font-weight=\"bold\""), std::string::npos);
    EXPECT_NE(svg.find("&lt;b&amp;&gt;"), std::string::npos);
    // The raw text must not appear anywhere, only its escaped form.
    EXPECT_EQ(svg.find("<b&>"), std::string::npos);
    EXPECT_NE(svg.find("<line x1="), std::string::npos);  // the underline
    EXPECT_NE(svg.find("class=\"marker\""), std::string::npos);
    // ESC q is an unknown command, so it is drawn as a marker.
    EXPECT_NE(svg.find("[ESC q]"), std::string::npos);
    // The white fill comes from the reverse-print line, set by GS B 1.
    EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);  // reverse print
    EXPECT_NE(svg.find("class=\"cut\""), std::string::npos);
}

TEST(EscPosSvg, EscapesEveryXmlSpecialCharacter)
{
    EXPECT_EQ(escapeXml("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // Non-ASCII bytes pass through unchanged.
    EXPECT_EQ(escapeXml("plain é"), "plain é");
}

}  // namespace
}  // namespace kestrova::sandbox
