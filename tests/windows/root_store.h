#pragma once
// Trusting a test CA inside a Wine prefix: the certificate goes into the current user's
// view of the system "Root" store, where WinHTTP's verification finds it.

#include <string>

namespace kestrova::test {

// Reads a PEM ("-----BEGIN CERTIFICATE-----") or DER certificate file and adds it to the
// "Root" store; a certificate already there is kept. On failure returns false with the
// reason in error.
bool importRootCertificate(const std::string& path, std::string& error);

// True when the "Root" store holds exactly this certificate (PEM or DER file).
bool rootStoreHolds(const std::string& path, std::string& error);

}  // namespace kestrova::test
