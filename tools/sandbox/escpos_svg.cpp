/*
 * Turns a laid-out receipt into one SVG string in two passes over the same lines. The first pass
 * adds up lineAdvance to size the image, and the second keeps a running top and adds the same
 * lineAdvance after each line, so the last line ends exactly at the bottom margin. Cuts become a
 * dashed rule with a label. Text lines are drawn run by run, left to right from lineStart. Feeds
 * only move top down. drawRun and the cut label pass every piece of receipt text through escapeXml
 * before it goes into the markup.
 */
#include "escpos_svg.h"

#include <algorithm>

namespace kestrova::sandbox {

namespace {

constexpr int kMargin = 16;
constexpr int kLineGap = 6;
constexpr int kCutHeight = 28;
constexpr int kMarkerHeight = 20;
const char* const kTextFont = "DejaVu Sans Mono, Liberation Mono, monospace";
const char* const kMarkerFont = "DejaVu Sans, Liberation Sans, sans-serif";

// Vertical dots a line takes up, shared by both passes so that the image height and the drawing
// never disagree; for example, a double-height text line of height 48 advances 48 + 6 = 54.
int lineAdvance(const ReceiptLine& line)
{
    switch (line.kind) {
    case ReceiptLine::Kind::Feed:
        return line.height;
    case ReceiptLine::Kind::Cut:
        return kCutHeight;
    case ReceiptLine::Kind::Text:
        break;
    }
    return line.height + kLineGap;
}

int lineStart(const ReceiptLine& line)
{
    // A line wider than the paper gets no free space and so starts at the margin and runs past the
    // right edge; for example, a 288-dot centred line starts at 16 + 288 / 2 = 160.
    const int free = std::max(0, kPaperDots - line.width());
    switch (line.alignment) {
    case Alignment::Center:
        return kMargin + free / 2;
    case Alignment::Right:
        return kMargin + free;
    case Alignment::Left:
        break;
    }
    return kMargin;
}

// The run's width in dots becomes the SVG textLength, so the font's glyphs are stretched or
// squeezed to exactly the cells the printer would use.
void drawRun(std::string& svg, const ReceiptRun& run, int x, int top, int lineHeight)
{
    const std::string left = std::to_string(x);
    const std::string width = std::to_string(run.width);
    if (run.marker) {
        // Centres the fixed 20-dot marker box in the line; in a 24-dot line it starts 2 dots below
        // top.
        const int y = top + (lineHeight - kMarkerHeight) / 2;
        svg += "<rect x=\"" + left + "\" y=\"" + std::to_string(y) + "\" width=\"" + width + "\" height=\"" +
               std::to_string(kMarkerHeight) + "\" rx=\"4\" fill=\"#fdecea\" stroke=\"#c0392b\"/>";
        svg += "<text class=\"marker\" x=\"" + std::to_string(x + 4) + "\" y=\"" + std::to_string(y + 15) +
               "\" font-family=\"" + kMarkerFont + "\" font-size=\"13\" fill=\"#c0392b\" textLength=\"" +
               std::to_string(std::max(1, run.width - 8)) + "\" lengthAdjust=\"spacingAndGlyphs\">" +
               escapeXml(run.text) + "</text>";
        return;
    }
    const TextStyle& style = run.style;
    const int cellHeight = kCellHeight * style.heightScale;
    // The baseline is 5 dots above the line's bottom per height step, so runs of different heights
    // in one line share a bottom edge.
    const int baseline = top + lineHeight - 5 * style.heightScale;
    if (style.reverse) {
        svg += "<rect x=\"" + left + "\" y=\"" + std::to_string(top + lineHeight - cellHeight) + "\" width=\"" +
               width + "\" height=\"" + std::to_string(cellHeight) + "\" fill=\"#111\"/>";
    }
    // Only heightScale changes the font size; widthScale takes effect through textLength, since
    // run.width already holds the scaled width.
    const int fontSize = (style.fontB ? 16 : 20) * style.heightScale;
    svg += "<text x=\"" + left + "\" y=\"" + std::to_string(baseline) + "\" font-family=\"" + kTextFont +
           "\" font-size=\"" + std::to_string(fontSize) + "\"";
    if (style.bold) svg += " font-weight=\"bold\"";
    svg += std::string(" fill=\"") + (style.reverse ? "#fff" : "#111") + "\" textLength=\"" + width +
           "\" lengthAdjust=\"spacingAndGlyphs\" xml:space=\"preserve\">" + escapeXml(run.text) + "</text>";
    // Underline 1 draws one stroke 3 dots below the baseline, and underline 2 adds a second one 4
    // dots lower.
    for (int i = 0; i < style.underline; ++i) {
        const std::string y = std::to_string(baseline + 3 + 4 * i);
        svg += "<line x1=\"" + left + "\" y1=\"" + y + "\" x2=\"" + std::to_string(x + run.width) + "\" y2=\"" + y +
               "\" stroke=\"#111\" stroke-width=\"2\"/>";
    }
}

}  // namespace

// Escapes the five XML-special characters one byte at a time; every other byte, including UTF-8
// continuation bytes, is copied as it is.
std::string escapeXml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string receiptSvg(const ReceiptLayout& layout)
{
    int height = 2 * kMargin;
    for (const ReceiptLine& line : layout.lines) height += lineAdvance(line);
    const int width = kPaperDots + 2 * kMargin;

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\">";
    // The half-dot offset keeps the 1-unit border stroke inside the image bounds.
    svg += "<rect x=\"0.5\" y=\"0.5\" width=\"" + std::to_string(width - 1) + "\" height=\"" +
           std::to_string(height - 1) + "\" fill=\"#fffef6\" stroke=\"#c8c4b8\"/>";
    int top = kMargin;
    for (const ReceiptLine& line : layout.lines) {
        if (line.kind == ReceiptLine::Kind::Cut) {
            const std::string y = std::to_string(top + kCutHeight / 2);
            svg += "<line class=\"cut\" x1=\"0\" y1=\"" + y + "\" x2=\"" + std::to_string(width) + "\" y2=\"" + y +
                   "\" stroke=\"#888\" stroke-dasharray=\"8 6\"/>";
            // The label sits 3 dots above the dashed line, in the cut band's upper half.
            svg += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(top + kCutHeight / 2 - 3) +
                   "\" font-family=\"" + kMarkerFont + "\" font-size=\"11\" fill=\"#888\">" +
                   (line.partialCut ? "partial cut" : "cut") + "</text>";
        } else if (line.kind == ReceiptLine::Kind::Text) {
            int x = lineStart(line);
            for (const ReceiptRun& run : line.runs) {
                drawRun(svg, run, x, top, line.height);
                // Runs sit edge to edge with no spacing, so a line's runs fill exactly
                // line.width() dots from its start.
                x += run.width;
            }
        }
        top += lineAdvance(line);
    }
    svg += "</svg>";
    return svg;
}

}  // namespace kestrova::sandbox
