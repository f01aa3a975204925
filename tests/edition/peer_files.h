#pragma once
// A file that a test peer made (a certificate, say), as this process opens it. The Linux
// edition's peers run in the test process, so the path is the same; the Windows edition's run
// in the native peer host, whose Unix paths this process reaches through Wine's drive for the
// Unix root (Z:).

#include <string>

namespace kestrova::test {

std::string peerFile(const std::string& peerPath);

}  // namespace kestrova::test
