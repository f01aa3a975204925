/*
 * Turns a stream of ESC/POS bytes into a ReceiptLayout: text, feed and cut lines, plus a list of
 * bracketed markers for what is not drawn as text. Layouter walks the bytes once with the cursor
 * pos. step() reads one byte and either adds text to the current line, ends the line, or hands ESC
 * and GS sequences to decoders. The decoders check that the whole command is present, update the
 * style or alignment, and move pos past the command. A text run keeps the style in force when it
 * was added, and a line takes the alignment in force when its first run is added. A truncated
 * command becomes one "incomplete" marker and ends the walk.
 */
#include "escpos_layout.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "code_page_437.h"

namespace kestrova::sandbox {

namespace {

constexpr unsigned char kHt = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kDle = 0x10;
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kFs = 0x1C;
constexpr unsigned char kGs = 0x1D;
// Tab stops fall every 8 font A cells.
constexpr int kTabColumns = 8;
// A marker's width is estimated at 9 dots per code point plus 8 dots of padding, so "[ESC t]" is 7
// × 9 + 8 = 71 dots. A marker text over 60 code points is cut and given an ellipsis.
constexpr int kMarkerCharWidth = 9;
constexpr int kMarkerPadding = 8;
constexpr std::size_t kLongestMarker = 60;

std::size_t codePoints(const std::string& utf8)
{
    // Counts code points as the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "…"
    // counts as one although it is three bytes.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string hexByte(unsigned char byte)
{
    char text[8];
    // The output is always four characters, such as 0x0A, and the buffer leaves room for the
    // terminator.
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// "ESC t", "GS 0x01": how a command is written in the printer manuals.
std::string commandName(unsigned char prefix, unsigned char code)
{
    // Any prefix other than ESC, GS or FS is named DLE; the callers pass only these four.
    std::string name = prefix == kEsc ? "ESC" : prefix == kGs ? "GS" : prefix == kFs ? "FS" : "DLE";
    name += ' ';
    // Printable ASCII other than space shows as itself, as in "ESC t". Space, control and high
    // codes show in hex, as in "GS 0x01".
    if (code > 0x20 && code < 0x7F) {
        name += static_cast<char>(code);
    } else {
        name += hexByte(code);
    }
    return name;
}

// Holds a reference to the bytes, so it must not outlive them; layoutEscPos uses it as a temporary
// for one run.
class Layouter {
public:
    explicit Layouter(const std::string& bytes) : bytes(bytes) {}

    ReceiptLayout run()
    {
        while (pos < bytes.size()) step();
        // A last line with runs but no closing LF is still emitted, while an empty one is not.
        if (!current.runs.empty()) endLine();
        return std::move(layout);
    }

private:
    // True when count bytes from pos remain: at pos 10 of 12 bytes, has(2) is true and has(3) is
    // false.
    bool has(std::size_t count) const { return pos + count <= bytes.size(); }
    unsigned char at(std::size_t offset) const { return static_cast<unsigned char>(bytes[pos + offset]); }
    // A cell's width in dots is the font A or font B width times the width scale.
    int cellWidth() const { return (style.fontB ? kFontBWidth : kFontAWidth) * style.widthScale; }

    void step()
    {
        const unsigned char byte = at(0);
        if (byte >= 0x20 && byte < 0x7F) {
            putText(std::string(1, static_cast<char>(byte)), cellWidth());
            ++pos;
        } else if (byte >= 0x80) {
            putText(codePage437(byte), cellWidth());
            ++pos;
        } else if (byte == kLf) {
            endLine();
            ++pos;
        } else if (byte == kCr) {
            ++pos;  // the line ends with LF; CR alone does not feed
        } else if (byte == kHt) {
            const int column = current.width() / kFontAWidth;
            const int spaces = kTabColumns - column % kTabColumns;
            for (int i = 0; i < spaces; ++i) putText(" ", kFontAWidth);
            ++pos;
        } else if (byte == kEsc) {
            escape();
        } else if (byte == kGs) {
            groupSeparator();
        } else if (byte == kFs || byte == kDle) {
            // FS and DLE take only their next byte into the marker, so any later parameters are
            // read as text.
            if (!has(2)) return incomplete(byte == kFs ? "FS" : "DLE");
            putMarker(commandName(byte, at(1)));
            pos += 2;
        } else {
            // Other control bytes and 0x7F each become a hex marker.
            putMarker(hexByte(byte));
            ++pos;
        }
    }

    // A command that needs `length` bytes in all, or a marker for the cut-off rest.
    bool need(std::size_t length, const std::string& name)
    {
        // On failure the rest of the buffer becomes a marker and pos moves to the end. The caller
        // only returns, and run's loop then stops.
        if (has(length)) return true;
        incomplete(name);
        return false;
    }

    void incomplete(const std::string& name)
    {
        // When a lone ESC ends the buffer, this gives "incomplete ESC:1 bytes".
        putMarker("incomplete " + name + ":" + std::to_string(bytes.size() - pos) + " bytes");
        pos = bytes.size();
    }

    void escape()
    {
        if (!need(2, "ESC")) return;
        const unsigned char code = at(1);
        const std::string name = commandName(kEsc, code);
        switch (code) {
        case '@':
            // ESC @ resets the style and alignment but leaves the pending line, so its runs keep
            // their earlier style.
            style = TextStyle{};
            alignment = Alignment::Left;
            pos += 2;
            return;
        case '2':
            pos += 2;  // default line spacing: the layout always uses it
            return;
        case 'i':
        case 'm':
            // ESC m gives a partial cut and ESC i a full one.
            cut(code == 'm');
            pos += 2;
            return;
        default:
            break;
        }
        // Only the codes in this string are decoded with a parameter byte; any other ESC code
        // becomes a marker of its own name.
        if (std::string_view("EG-!MadJ3tRp").find(static_cast<char>(code)) == std::string_view::npos) {
            putMarker(name);
            pos += 2;  // the parameters, if any, show as text after the marker
            return;
        }
        if (!need(3, name)) return;
        const unsigned char n = at(2);
        switch (code) {
        case 'E':
        case 'G':
            style.bold = (n & 1) != 0;
            break;
        case '-':
            // Both the values 1 and 2 and the digits '1' and '2' select single or double
            // underline, and any other n turns underline off.
            style.underline = (n == 1 || n == '1') ? 1 : (n == 2 || n == '2') ? 2 : 0;
            break;
        case '!':
            style.fontB = (n & 0x01) != 0;
            // Each bit sets one attribute, so n = 0x38 gives bold, double height and double width
            // in font A with no underline.
            style.bold = (n & 0x08) != 0;
            style.heightScale = (n & 0x10) != 0 ? 2 : 1;
            style.widthScale = (n & 0x20) != 0 ? 2 : 1;
            style.underline = (n & 0x80) != 0 ? 1 : 0;
            break;
        case 'M':
            style.fontB = (n & 1) != 0;
            break;
        case 'a':
            if (n == 0 || n == '0') {
                alignment = Alignment::Left;
            } else if (n == 1 || n == '1') {
                alignment = Alignment::Center;
            } else if (n == 2 || n == '2') {
                alignment = Alignment::Right;
            } else {
                putMarker(name + " " + hexByte(n));
            }
            break;
        case 'd':
            printAndFeedLines(n);
            break;
        case 'J':
            // ESC J ends any pending line and then adds a Feed line n dots high, so n = 0 only
            // ends the line.
            if (!current.runs.empty()) endLine();
            if (n > 0) feed(n);
            break;
        case '3':
            break;  // line spacing: the layout keeps the default
        case 't':
            if (n != 0) putMarker("code page " + std::to_string(n) + " (drawn as 437)");
            break;
        case 'R':
            if (n != 0) putMarker("character set " + std::to_string(n) + " (drawn as USA)");
            break;
        case 'p':
            // ESC p takes m, t1 and t2, five bytes in all, so it returns before the shared pos +=
            // 3.
            if (!need(5, name)) return;
            putMarker("cash drawer pulse");
            pos += 5;
            return;
        default:
            break;
        }
        // Every decoded ESC command that falls through to here is three bytes long.
        pos += 3;
    }

    void groupSeparator()
    {
        if (!need(2, "GS")) return;
        const unsigned char code = at(1);
        const std::string name = commandName(kGs, code);
        switch (code) {
        case 'V':
            cutCommand(name);
            return;
        case 'k':
            barcode(name);
            return;
        case '(':
            extendedFunction();
            return;
        case 'v':
            rasterImage(name);
            return;
        default:
            break;
        }
        if (std::string_view("!BHhwf").find(static_cast<char>(code)) == std::string_view::npos) {
            putMarker(name);
            pos += 2;
            return;
        }
        if (!need(3, name)) return;
        const unsigned char n = at(2);
        switch (code) {
        case '!':
            // Bits 4 to 6 give the width and bits 0 to 2 the height, each plus one. n = 0x11
            // doubles both, and n = 0x00 is normal size.
            style.widthScale = ((n >> 4) & 0x07) + 1;
            style.heightScale = (n & 0x07) + 1;
            break;
        case 'B':
            style.reverse = (n & 1) != 0;
            break;
        default:
            break;  // GS H, GS h, GS w, GS f: barcode set-up, nothing printed
        }
        pos += 3;
    }

    void cutCommand(const std::string& name)
    {
        if (!need(3, name)) return;
        const unsigned char m = at(2);
        // Function A is three bytes, and both 1 and '1' select the partial cut.
        if (m == 0 || m == 1 || m == '0' || m == '1') {
            cut(m == 1 || m == '1');
            pos += 3;
            return;
        }
        // Functions with m of 65/66, 97/98 and 103/104 carry a fourth byte n. m of 66, 98 or 104
        // selects a partial cut, and the m < 97 test picks 65 and 66 for the feed.
        if (m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104) {
            if (!need(4, name)) return;
            if (!current.runs.empty()) endLine();
            if (at(3) > 0 && m < 97) feed(at(3));  // function B feeds n dots first
            cut(m == 66 || m == 98 || m == 104);
            pos += 4;
            return;
        }
        putMarker(name + " " + hexByte(m));
        pos += 3;
    }

    void barcode(const std::string& name)
    {
        if (!need(3, name)) return;
        const unsigned char m = at(2);
        std::string data;
        // m from 0 to 6 is followed by data ending in NUL, and any other m by a length byte and
        // that many bytes. GS k 73 3 "abc" therefore takes 4 + 3 = 7 bytes. A missing NUL turns
        // the rest of the buffer into an incomplete marker.
        if (m <= 6) {
            const std::size_t end = bytes.find('\0', pos + 3);
            if (end == std::string::npos) return incomplete(name);
            data = bytes.substr(pos + 3, end - pos - 3);
            pos = end + 1;
        } else {
            if (!need(4, name)) return;
            const std::size_t length = at(3);
            if (!need(4 + length, name)) return;
            data = bytes.substr(pos + 4, length);
            pos += 4 + length;
        }
        putMarker("barcode " + std::to_string(m) + ": " + printable(data));
    }

    // GS ( fn pL pH data: length-prefixed functions (2D codes among them).
    void extendedFunction()
    {
        if (!need(5, "GS (")) return;
        const std::string name = "GS ( " + std::string(1, static_cast<char>(at(2)));
        // The length is pL + 256 × pH, so pL 3 with pH 0 means 3 data bytes follow the 5-byte
        // header.
        const std::size_t length = at(3) + 256u * at(4);
        if (!need(5 + length, name)) return;
        const std::string data = bytes.substr(pos + 5, length);
        // For GS ( k, data[1] is the function byte after the symbol type byte. 'P' stores the
        // code's data, shown from data[3] on, and 'Q' prints the code.
        if (at(2) == 'k' && length >= 3 && data[1] == 'P') {
            putMarker("2D code data: " + printable(data.substr(3)));
        } else if (at(2) == 'k' && length >= 2 && data[1] == 'Q') {
            putMarker("2D code printed");
        } else {
            putMarker(name + ": " + std::to_string(length) + " bytes");
        }
        pos += 5 + length;
    }

    // GS v 0 m xL xH yL yH data: a raster bit image, xL + 256 xH bytes by yL + 256 yH rows.
    void rasterImage(const std::string& name)
    {
        if (!need(8, name)) return;
        // Each width byte is 8 dots, and the mode byte at(3) is skipped. xL 48, xH 0, yL 100, yH 0
        // needs 4800 data bytes after the 8-byte header and is reported as 384x100 dots.
        const std::size_t widthBytes = at(4) + 256u * at(5);
        const std::size_t rows = at(6) + 256u * at(7);
        if (!need(8 + widthBytes * rows, name)) return;
        putMarker("raster image " + std::to_string(widthBytes * 8) + "x" + std::to_string(rows) + " dots");
        pos += 8 + widthBytes * rows;
    }

    static std::string printable(const std::string& data)
    {
        std::string text;
        // Bytes below 0x20 and from 0x7F up become dots, whether char is signed or not.
        for (char c : data) text += (c >= 0x20 && c < 0x7F) ? c : '.';
        return text;
    }

    void printAndFeedLines(int lines)
    {
        // A pending line counts as the first line fed, so ESC d 3 after text gives the text line
        // and two empty lines, and ESC d 3 with nothing pending gives three. ESC d 0 after text
        // still ends that line: lines becomes -1 and the loop adds nothing.
        if (!current.runs.empty()) {
            endLine();
            --lines;
        }
        for (int i = 0; i < lines; ++i) endLine();
    }

    void putText(const std::string& utf8, int width)
    {
        // A line wraps when the new cell would pass kPaperDots, but never while it is empty, so a
        // cell wider than the paper lands alone on its own line.
        if (!current.runs.empty() && current.width() + width > kPaperDots) endLine();
        if (current.runs.empty()) current.alignment = alignment;
        // Adjacent text runs with an equal style merge into one run, while a marker between them
        // keeps them apart.
        if (!current.runs.empty() && !current.runs.back().marker && current.runs.back().style == style) {
            current.runs.back().text += utf8;
            current.runs.back().width += width;
        } else {
            current.runs.push_back(ReceiptRun{utf8, width, style, false});
        }
        // The line's height is the tallest cell on it.
        current.height = std::max(current.height, kCellHeight * style.heightScale);
    }

    void putMarker(std::string text)
    {
        if (codePoints(text) > kLongestMarker) {
            std::size_t cut = kLongestMarker;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            text = text.substr(0, cut) + "…";
        }
        text = "[" + text + "]";
        // Every marker is also collected in layout.markers, and on the line it always uses the
        // default style.
        layout.markers.push_back(text);
        const int width = static_cast<int>(codePoints(text)) * kMarkerCharWidth + kMarkerPadding;
        if (!current.runs.empty() && current.width() + width > kPaperDots) endLine();
        if (current.runs.empty()) current.alignment = alignment;
        current.runs.push_back(ReceiptRun{std::move(text), width, TextStyle{}, true});
    }

    void endLine()
    {
        // The current line is pushed even when empty, which is how an LF on an empty line becomes
        // a blank line. The reset gives the next line fresh alignment and height.
        current.kind = ReceiptLine::Kind::Text;
        layout.lines.push_back(std::move(current));
        current = ReceiptLine{};
    }

    void feed(int dots)
    {
        ReceiptLine line;
        line.kind = ReceiptLine::Kind::Feed;
        // A Feed line has no runs, and its height is the number of dots fed.
        line.height = dots;
        layout.lines.push_back(std::move(line));
    }

    void cut(bool partial)
    {
        // Pending text ends first so the cut comes after it.
        if (!current.runs.empty()) endLine();
        ReceiptLine line;
        line.kind = ReceiptLine::Kind::Cut;
        line.partialCut = partial;
        layout.lines.push_back(std::move(line));
    }

    const std::string& bytes;
    std::size_t pos = 0;
    TextStyle style;
    Alignment alignment = Alignment::Left;
    ReceiptLine current;
    ReceiptLayout layout;
};

}  // namespace

int ReceiptLine::width() const
{
    int total = 0;
    for (const ReceiptRun& run : runs) total += run.width;
    return total;
}

std::string ReceiptLayout::plainText() const
{
    std::string text;
    // Lines are joined with newlines. Feeds and empty text lines give empty lines, cuts give a
    // dashed label, and markers appear with their brackets.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        const ReceiptLine& line = lines[i];
        if (line.kind == ReceiptLine::Kind::Cut) {
            text += line.partialCut ? "-- partial cut --" : "-- cut --";
        } else {
            for (const ReceiptRun& run : line.runs) text += run.text;
        }
    }
    return text;
}

ReceiptLayout layoutEscPos(const std::string& bytes)
{
    return Layouter(bytes).run();
}

}  // namespace kestrova::sandbox
