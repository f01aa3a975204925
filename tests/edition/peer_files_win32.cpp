/*
 * Prefixes the drive letter, so /tmp/cert.pem becomes Z:/tmp/cert.pem.
 */
#include "peer_files.h"

namespace kestrova::test {

std::string peerFile(const std::string& peerPath) { return "Z:" + peerPath; }

}  // namespace kestrova::test
