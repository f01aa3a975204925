#include "webview/sign_in_message.h"

#include "service/utf_conversion.h"
#include "webview/saved_sign_in.h"
#include "webview/sign_in_text.h"

namespace kestrova {

bool receiveSignInMessage(const std::string& messageUtf8)
{
    // Base64 never contains '|', so the first one is the separator even when the password
    // itself contains the character.
    const std::size_t separator = messageUtf8.find('|');
    if (separator == std::string::npos) return false;
    savedUsername() = utf8ToUtf16Lenient(Base64Decode(messageUtf8.substr(0, separator)));
    savedPassword() = utf8ToUtf16Lenient(Base64Decode(messageUtf8.substr(separator + 1)));
    if (savedUsername().empty() || savedPassword().empty()) return false;
    return SaveSignIn();
}

}  // namespace kestrova
