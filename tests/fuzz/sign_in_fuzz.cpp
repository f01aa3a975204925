// Arbitrary bytes as the decrypted content of credentials.dat and as a web message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/utf_conversion.h"
#include "webview/saved_sign_in.h"
#include "webview/sign_in_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string user;
    std::string pass;
    if (kestrova::decodeSignInContent(input, user, pass)) {
        if (kestrova::encodeSignInContent(user, pass) != input) __builtin_trap();
        (void)kestrova::utf8ToUtf16Lenient(user);
        (void)kestrova::utf8ToUtf16Lenient(pass);
    }

    const std::size_t separator = input.find('|');
    const std::string first = kestrova::Base64Decode(input.substr(0, separator));
    const std::u16string wide = kestrova::utf8ToUtf16Lenient(first);
    // Text that went through the lenient decoder is valid and survives a round trip.
    if (kestrova::utf8ToUtf16Lenient(kestrova::utf16ToUtf8Lenient(wide)) != wide) __builtin_trap();
    if (!first.empty() && kestrova::Base64Decode(kestrova::Base64Encode(first)) != first) __builtin_trap();
    return 0;
}
