// The run's certificates for the Windows edition's tests under Wine: made and kept by the
// native peer host (its servers need them), which also removes them when it stops. The paths
// are the peer host's; this process only passes them back to it. The shared CA is added to
// the current user's "Root" store, which is what the Windows HTTP client verifies against;
// the untrusted set never is.
//
// Temporary directories are this process's own (tests/windows/temporary_directory_win32.cpp).

#include "test_ca.h"

#include <stdexcept>

#include "peer_connection.h"
#include "root_store.h"

namespace kestrova::test {

namespace {

TestCertificatePaths askForCertificates(const wire::Message& question)
{
    wire::Message reply;
    std::string error;
    TestCertificatePaths paths;
    if (!askPeerHost(question, reply, error)) throw std::runtime_error(error);
    if (reply[0] != "certificates" || !wire::parseCertificates(reply, 1, paths))
        throw std::runtime_error("the peer host sent no certificates for \"" + question.front() + "\"");
    return paths;
}

}  // namespace

const TestCertificatePaths& sharedTestCertificates()
{
    static const TestCertificatePaths paths = [] {
        TestCertificatePaths made = askForCertificates({"certificates", "shared"});
        // The peer host's files, seen through Wine's drive for the Unix root.
        std::string error;
        if (!importRootCertificate("Z:" + made.caPem, error))
            throw std::runtime_error("the test CA could not be trusted: " + error);
        return made;
    }();
    return paths;
}

const TestCertificatePaths& untrustedTestCertificates()
{
    static const TestCertificatePaths paths = askForCertificates({"certificates", "untrusted"});
    return paths;
}

// The peer host picks the directory (it removes it when it stops); the one given here is
// this process's and stays as it is.
TestCertificatePaths issueServerCertificate(const TestCertificatePaths& ca, const std::string&,
                                            const std::string& subjectAltNames)
{
    return askForCertificates({"issue", ca.caPem, ca.caKey, subjectAltNames});
}

}  // namespace kestrova::test
