#pragma once
// Throwaway certificate authority for the loopback peers of the tests and the sandbox.
//
// Every test run makes its own CA (basicConstraints=critical,CA:TRUE) and a server
// certificate signed by it for DNS:localhost, IP:127.0.0.1 and IP:::1 with
// extendedKeyUsage=serverAuth. Keys are EC P-256 and unencrypted. Nothing is ever taken
// from or added to the system trust store: clients are pointed at ca.pem explicitly.
//
// A second, independent set made the same way is "untrusted" from the point of view of a
// client that trusts only the first ca.pem; that is how tests present a server whose
// certificate is not signed by the trusted CA.
//
// Failures throw std::runtime_error with the OpenSSL or system reason.

#include <string>

namespace kestrova::test {

struct TestCertificatePaths {
    std::string directory;   // where the three files lie
    std::string caPem;       // directory + "/ca.pem": the CA certificate (trust anchor)
    std::string serverPem;   // directory + "/server.pem": the server certificate alone
    std::string serverKey;   // directory + "/server.key": the server's private key (PEM, mode 0600)
    std::string caKey;       // directory + "/ca.key": the CA's private key (PEM, mode 0600)
};

// Writes ca.pem, server.pem and server.key into an existing directory (overwriting
// files of those names). commonName prefixes the subjects, to tell sets apart in logs.
TestCertificatePaths writeTestCertificates(const std::string& directory,
                                           const std::string& commonName = "Kestrova Test");

// Issues another server certificate from an existing CA (ca.caPem and ca.caKey) into
// directory (server.pem, server.key; ca.pem copied beside them) for the given
// subjectAltName text, such as "DNS:printing.example". A server using it is trusted by
// the CA but not valid for other names: host-name verification must refuse it.
TestCertificatePaths issueServerCertificate(const TestCertificatePaths& ca, const std::string& directory,
                                            const std::string& subjectAltNames);

// A fresh temporary directory (under $TMPDIR, else /tmp; mode 0755 so peers running
// as another user can traverse it) holding a new CA and server certificate. The
// directory and everything in it are removed on destruction.
class ThrowawayCa {
public:
    explicit ThrowawayCa(const std::string& commonName = "Kestrova Test");
    ~ThrowawayCa();

    ThrowawayCa(const ThrowawayCa&) = delete;
    ThrowawayCa& operator=(const ThrowawayCa&) = delete;

    const TestCertificatePaths& paths() const { return paths_; }

private:
    TestCertificatePaths paths_;
};

// One CA per process, made on first use and removed when the process exits normally.
// Suites that need a trusted peer share it; its files stay valid for the whole run.
const TestCertificatePaths& sharedTestCertificates();

// A second CA and server certificate, independent of sharedTestCertificates(): a server
// using these is not trusted by a client that trusts only the shared ca.pem. Made once per
// process like the shared set.
const TestCertificatePaths& untrustedTestCertificates();

// Creates a temporary directory (mode 0755) whose name starts with prefix; throws on failure.
std::string makeTemporaryDirectory(const std::string& prefix);
// Removes a directory tree; errors are ignored (best effort clean-up).
void removeDirectoryTree(const std::string& path);

}  // namespace kestrova::test
