#pragma once
// Code page 437, the receipt printers' default character set.

namespace kestrova::sandbox {

// The UTF-8 text of a byte from 0x80 on; bytes below 0x80 are ASCII and not looked up here.
const char* codePage437(unsigned char byte);

}  // namespace kestrova::sandbox
