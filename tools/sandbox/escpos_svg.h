#pragma once
// Draws a laid-out receipt as a standalone SVG image for the dashboard: the paper, the text
// in a monospaced font stretched over the printer's character cells, bold, underlines,
// reverse print, alignment, cut lines, and every marker in a red box.

#include <string>

#include "escpos_layout.h"

namespace kestrova::sandbox {

std::string receiptSvg(const ReceiptLayout& layout);

// Text escaped for XML character data and attribute values.
std::string escapeXml(const std::string& text);

}  // namespace kestrova::sandbox
