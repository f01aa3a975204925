/*
 * Builds a throwaway PKI with OpenSSL: an EC P-256 self-signed CA and a server certificate it
 * signs, written as PEM files into a directory. writeTestCertificates makes the CA, writes ca.pem
 * and ca.key, then hands the CA to writeServerCertificate. issueServerCertificate reads an
 * existing ca.pem and ca.key back and repeats that server step for other subject alternative
 * names. ThrowawayCa and the two process-wide sets each own a temporary directory and remove it on
 * destruction. OpenSSL failures are reported through fail, which throws std::runtime_error.
 */
#include "test_ca.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kestrova::test {
namespace {

// These deleters let keys, certificates and FILE handles be released on every exit path, including
// the throws from fail.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Only the earliest queued OpenSSL error goes into the message; the rest of the thread's queue is
// cleared so a later failure reports no stale reason.
[[noreturn]] void fail(const std::string& what)
{
    std::string reason;
    if (unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = std::string(": ") + text;
    }
    ERR_clear_error();
    throw std::runtime_error("test certificates: " + what + reason);
}

KeyPtr makeKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("EC key generation failed");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // Without a config database, extension values must be literal. Passing the issuer lets
    // authorityKeyIdentifier read the issuer's subject key identifier.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        fail(std::string("extension ") + value);
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores its own copy, so the extension is freed here whether adding succeeded or
    // not.
    X509_EXTENSION_free(ext);
    if (added != 1)
        fail(std::string("adding extension ") + value);
}

// A certificate for subjectKey, issued by issuer (nullptr: self-signed) and signed with issuerKey.
CertPtr makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey,
                        const std::vector<std::pair<int, const char*>>& extensions)
{
    CertPtr cert(X509_new());
    if (!cert)
        fail("X509_new");
    // The value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);

    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
    // A random serial of at most 63 bits stays non-negative and fits eight bytes as an ASN.1
    // INTEGER.
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr)
        fail("serial number");

    // Valid from an hour ago (clock skew between peers is irrelevant on one machine, but a
    // certificate made this very second must not be "not yet valid") for thirty days.
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) == nullptr)
        fail("validity");

    // The name object belongs to the certificate, so the entries are added to it in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* cn = reinterpret_cast<const unsigned char*>(commonName.c_str());
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrova Tests"),
                                   -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) != 1)
        fail("subject name");
    // For a self-signed certificate the issuer name is copied from its own subject, so the subject
    // must be filled in first.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
        X509_set_pubkey(cert.get(), subjectKey) != 1)
        fail("issuer or public key");

    // Extensions come after the public key, because subjectKeyIdentifier=hash hashes that key.
    for (const auto& [nid, value] : extensions)
        addExtension(cert.get(), signer, nid, value);

    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0)
        fail("signing " + commonName);
    return cert;
}

FilePtr openForWriting(const std::string& path, mode_t mode)
{
    // O_TRUNC overwrites an earlier file of that name; O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("test certificates: cannot create " + path);
    ::fchmod(fd, mode);  // an existing file keeps its old mode through O_CREAT
    // Once fdopen succeeds the FILE owns fd; only on failure is fd closed by hand.
    FilePtr file(::fdopen(fd, "w"));
    if (!file) {
        ::close(fd);
        throw std::runtime_error("test certificates: cannot open " + path);
    }
    return file;
}

void writeCertificate(const std::string& path, X509* cert)
{
    FilePtr file = openForWriting(path, 0644);
    // fflush makes write errors surface here, since FileCloser ignores the result of fclose.
    if (PEM_write_X509(file.get(), cert) != 1 || std::fflush(file.get()) != 0)
        fail("writing " + path);
}

void writeKey(const std::string& path, EVP_PKEY* key)
{
    FilePtr file = openForWriting(path, 0600);
    // With no cipher and no passphrase, the key is written unencrypted.
    if (PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        std::fflush(file.get()) != 0)
        fail("writing " + path);
}

// Owns a directory for the whole process and removes it at normal exit.
struct ProcessCertificates {
    // The object is built on the first call of a function holding it as a local static; its
    // destructor runs at normal exit.
    explicit ProcessCertificates(const std::string& commonName)
    {
        paths = writeTestCertificates(makeTemporaryDirectory("kestrova-ca-"), commonName);
    }
    ~ProcessCertificates() { removeDirectoryTree(paths.directory); }
    TestCertificatePaths paths;
};

// Only builds strings; nothing on disk is checked or created.
TestCertificatePaths pathsIn(const std::string& directory)
{
    TestCertificatePaths paths;
    paths.directory = directory;
    paths.caPem = directory + "/ca.pem";
    paths.serverPem = directory + "/server.pem";
    paths.serverKey = directory + "/server.key";
    paths.caKey = directory + "/ca.key";
    return paths;
}

void writeServerCertificate(const TestCertificatePaths& paths, const std::string& commonName, X509* ca,
                            EVP_PKEY* caKey, const std::string& subjectAltNames)
{
    KeyPtr serverKey = makeKey();
    // keyid:always makes issuance fail unless the issuer certificate carries a subject key
    // identifier, which writeTestCertificates gives its CA.
    CertPtr server = makeCertificate(commonName + " Server", serverKey.get(), ca, caKey,
                                     {{NID_basic_constraints, "critical,CA:FALSE"},
                                      {NID_key_usage, "critical,digitalSignature"},
                                      {NID_ext_key_usage, "serverAuth"},
                                      {NID_subject_alt_name, subjectAltNames.c_str()},
                                      {NID_subject_key_identifier, "hash"},
                                      {NID_authority_key_identifier, "keyid:always"}});
    writeCertificate(paths.serverPem, server.get());
    writeKey(paths.serverKey, serverKey.get());
}

}  // namespace

TestCertificatePaths writeTestCertificates(const std::string& directory, const std::string& commonName)
{
    // The CA signs itself (issuer nullptr, its own key as issuerKey) and gets no
    // authorityKeyIdentifier.
    KeyPtr caKey = makeKey();
    CertPtr ca = makeCertificate(commonName + " CA", caKey.get(), nullptr, caKey.get(),
                                 {{NID_basic_constraints, "critical,CA:TRUE"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                  {NID_subject_key_identifier, "hash"}});
    TestCertificatePaths paths = pathsIn(directory);
    writeCertificate(paths.caPem, ca.get());
    writeKey(paths.caKey, caKey.get());
    writeServerCertificate(paths, commonName, ca.get(), caKey.get(), "DNS:localhost,IP:127.0.0.1,IP:::1");
    return paths;
}

TestCertificatePaths issueServerCertificate(const TestCertificatePaths& ca, const std::string& directory,
                                            const std::string& subjectAltNames)
{
    // Both files must open; the key is read with no passphrase callback, so it must be
    // unencrypted.
    FilePtr caFile(std::fopen(ca.caPem.c_str(), "r"));
    FilePtr keyFile(std::fopen(ca.caKey.c_str(), "r"));
    if (!caFile || !keyFile) throw std::runtime_error("test certificates: cannot read " + ca.caPem + " or its key");
    CertPtr caCert(PEM_read_X509(caFile.get(), nullptr, nullptr, nullptr));
    KeyPtr caKey(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    if (!caCert || !caKey) fail("reading the CA");

    TestCertificatePaths paths = pathsIn(directory);
    // An empty caKey in the returned set makes a later issueServerCertificate from it fail at
    // fopen.
    paths.caKey.clear();  // the CA's key stays where it was
    // ca.pem is copied next to the new server files, so the directory holds a full trust set.
    writeCertificate(paths.caPem, caCert.get());
    writeServerCertificate(paths, "Kestrova Other", caCert.get(), caKey.get(), subjectAltNames);
    return paths;
}

ThrowawayCa::ThrowawayCa(const std::string& commonName)
{
    // The directory exists before anything is written, so a throw during generation removes it and
    // is then rethrown unchanged.
    const std::string directory = makeTemporaryDirectory("kestrova-ca-");
    try {
        paths_ = writeTestCertificates(directory, commonName);
    } catch (...) {
        removeDirectoryTree(directory);
        throw;
    }
}

ThrowawayCa::~ThrowawayCa()
{
    removeDirectoryTree(paths_.directory);
}

const TestCertificatePaths& sharedTestCertificates()
{
    // Built once on first call even with concurrent callers; if construction throws, the next call
    // tries again.
    static ProcessCertificates certificates("Kestrova Test");
    return certificates.paths;
}

const TestCertificatePaths& untrustedTestCertificates()
{
    // Same steps with its own key and common name, so neither CA signs the other's server
    // certificate.
    static ProcessCertificates certificates("Kestrova Untrusted");
    return certificates.paths;
}

std::string makeTemporaryDirectory(const std::string& prefix)
{
    // An unset or empty TMPDIR falls back to /tmp; with TMPDIR=/var/tmp and prefix kestrova-ca-
    // the template is /var/tmp/kestrova-ca-XXXXXX.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp rewrites the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory from " + pattern);
    // mkdtemp creates the directory with mode 0700; chmod widens it to 0755.
    std::string path(buffer.data());
    ::chmod(path.c_str(), 0755);
    return path;
}

void removeDirectoryTree(const std::string& path)
{
    // An empty path is ignored rather than passed to remove_all.
    if (path.empty())
        return;
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing, so destructors can call this.
    std::filesystem::remove_all(path, ignored);
}

}  // namespace kestrova::test
