/*
 * Reads a certificate file in PEM or DER form into DER bytes, then either adds it to the system
 * Root store or checks that the store already holds it. Both public functions start with
 * readCertificate, which sets error and returns false for a file that cannot be opened, is empty
 * or does not decode, so callers only pass error on. After the certificate context exists,
 * rootStoreHolds frees it and closes any store it opened on both of its paths.
 */
#include "root_store.h"

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace kestrova::test {

namespace {

// The certificate's DER bytes from a PEM or DER file.
bool readCertificate(const std::string& path, std::vector<BYTE>& der, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Could not open " + path + ".";
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file without the PEM header is taken as DER bytes exactly as read; only a zero-length file
    // is refused here, and other bad DER shows up later when Windows parses it.
    if (bytes.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        der.assign(bytes.begin(), bytes.end());
        // The comma expression sets error and yields false, so an empty file returns false with
        // its path in error.
        return !der.empty() || (error = path + " is empty.", false);
    }
    // The first call passes a null buffer and only learns the decoded size; the second decodes
    // into a buffer of that size. CRYPT_STRING_BASE64HEADER skips the BEGIN and END lines.
    DWORD size = 0;
    if (!CryptStringToBinaryA(bytes.c_str(), static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
        error = path + " holds no readable PEM certificate (error " + std::to_string(GetLastError()) + ").";
        return false;
    }
    der.resize(size);
    if (!CryptStringToBinaryA(bytes.c_str(), static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
        error = path + " holds no readable PEM certificate (error " + std::to_string(GetLastError()) + ").";
        return false;
    }
    // The second call writes the number of bytes it actually produced into size, so the vector is
    // trimmed to that.
    der.resize(size);
    return true;
}

}  // namespace

bool importRootCertificate(const std::string& path, std::string& error)
{
    std::vector<BYTE> der;
    if (!readCertificate(path, der, error)) return false;
    if (!CertAddEncodedCertificateToSystemStoreW(L"Root", der.data(), static_cast<DWORD>(der.size()))) {
        error = "Could not add " + path + " to the Root store (error " + std::to_string(GetLastError()) + ").";
        return false;
    }
    return true;
}

bool rootStoreHolds(const std::string& path, std::string& error)
{
    std::vector<BYTE> der;
    if (!readCertificate(path, der, error)) return false;
    // A context is needed because CERT_FIND_EXISTING matches against a whole certificate rather
    // than raw bytes.
    PCCERT_CONTEXT wanted =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (wanted == nullptr) {
        error = path + " is not a certificate (error " + std::to_string(GetLastError()) + ").";
        return false;
    }
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    bool found = false;
    if (store != nullptr) {
        // A match means an identical certificate is in the store. When the store opens but holds
        // no match, the function returns false and leaves error untouched.
        PCCERT_CONTEXT match = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, wanted, nullptr);
        found = match != nullptr;
        if (match != nullptr) CertFreeCertificateContext(match);
        CertCloseStore(store, 0);
    } else {
        error = "Could not open the Root store (error " + std::to_string(GetLastError()) + ").";
    }
    CertFreeCertificateContext(wanted);
    return found;
}

}  // namespace kestrova::test
