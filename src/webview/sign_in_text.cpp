/*
 * Wraps the platform Base64 routines so that empty input, and text that fails to decode, both give
 * an empty string.
 */
#include "webview/sign_in_text.h"

#include "platform/base64.h"

namespace kestrova {

std::string Base64Encode(const std::string& bytes)
{
    if (bytes.empty()) return {};
    return base64Encode(bytes);
}

std::string Base64Decode(const std::string& text)
{
    std::string bytes;
    if (text.empty() || !base64Decode(text, bytes)) return {};
    return bytes;
}

}  // namespace kestrova
