#pragma once
// A sign-in reported by the page: Base64(UTF-8 user name) '|' Base64(UTF-8 password).

#include <string>

namespace kestrova {

// Splits the message at its first '|' and replaces savedUsername and savedPassword with the
// decoded halves (a half that is empty or not Base64 gives an empty value). The file is
// written only when both values are non-empty afterwards. A message without '|' changes
// nothing. Returns true when the file was written.
bool receiveSignInMessage(const std::string& messageUtf8);

}  // namespace kestrova
