#pragma once
// Lays out the ESC/POS bytes that a virtual printer received as the printed receipt would
// look: lines of styled text on an 80 mm roll (576 dots, 48 columns of 12-dot characters).
//
// Understood: printable text (bytes from 0x80 in code page 437), LF, CR, HT, ESC @, ESC E,
// ESC G, ESC -, ESC !, ESC M, ESC a, ESC d, ESC J, ESC 2, ESC 3, GS !, GS B, the cuts
// (GS V, ESC i, ESC m), and the barcode set-up commands that print nothing (GS H, GS h, GS w,
// GS f). Commands that print something this layout cannot draw (barcodes, 2D codes, raster
// images, the cash drawer pulse, other code pages) and every command it does not know become
// visible markers on the receipt, so that nothing the printer received is dropped silently.

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova::sandbox {

inline constexpr int kPaperDots = 576;
inline constexpr int kFontAWidth = 12;
inline constexpr int kFontBWidth = 9;
inline constexpr int kCellHeight = 24;

enum class Alignment { Left, Center, Right };

struct TextStyle {
    bool bold = false;
    int underline = 0;    // 0 none, 1 single, 2 double
    int widthScale = 1;   // 1..8
    int heightScale = 1;  // 1..8
    bool reverse = false;
    bool fontB = false;

    bool operator==(const TextStyle&) const = default;
};

// A stretch of one printed line in one style, or one marker.
struct ReceiptRun {
    std::string text;  // UTF-8
    int width = 0;     // dots
    TextStyle style;
    bool marker = false;
};

struct ReceiptLine {
    enum class Kind { Text, Feed, Cut };
    Kind kind = Kind::Text;
    std::vector<ReceiptRun> runs;
    Alignment alignment = Alignment::Left;
    int height = kCellHeight;  // dots: the tallest character, or the feed for Kind::Feed
    bool partialCut = false;   // Kind::Cut

    int width() const;
};

struct ReceiptLayout {
    std::vector<ReceiptLine> lines;
    std::vector<std::string> markers;  // the marker texts, in the order they appear
    // The receipt as plain text: one line per printed line, markers in place, a cut as
    // "-- cut --" or "-- partial cut --"; feeds as empty lines.
    std::string plainText() const;
};

ReceiptLayout layoutEscPos(const std::string& bytes);

}  // namespace kestrova::sandbox
