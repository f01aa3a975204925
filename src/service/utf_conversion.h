#pragma once
// UTF-8 <-> UTF-16 conversions in two flavours over one decoder. The strict pair is for
// text the service must keep exact (paths, requests, stored values): any invalid input
// gives an empty result. The lenient pair is for text shown to or typed by the user: every
// malformed sequence and every lone surrogate becomes U+FFFD, so a damaged value never
// aborts a load, a capture or a display.

#include <string>

namespace kestrova {

// Strict: invalid input (overlong forms, encoded or lone surrogates, code points above
// U+10FFFF, truncated sequences, stray continuation bytes) gives an empty result.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);

// Lenient: a broken UTF-8 sequence is replaced as one unit (its lead byte and the
// continuation bytes that were valid so far, the maximal subpart); a byte that cannot start
// a sequence is replaced on its own. Empty input gives empty output.
std::u16string utf8ToUtf16Lenient(const std::string& text);
std::string utf16ToUtf8Lenient(const std::u16string& text);

}  // namespace kestrova
