// The run's certificates for the Windows edition's tests under Wine: made and kept by the
// native peer host (its servers need them), which also removes them when it stops. The paths
// are the peer host's; this process only passes them back to it. The shared CA is added to
// the current user's "Root" store, which is what the Windows HTTP client verifies against;
// the untrusted set never is.
//
// Temporary directories are this process's own, under the Windows temporary folder.

#include "test_ca.h"

#include <windows.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "peer_connection.h"
#include "root_store.h"

namespace kestrova::test {

namespace {

std::wstring toWide(const std::string& text)
{
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string toUtf8(const std::wstring& text)
{
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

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

std::string makeTemporaryDirectory(const std::string& prefix)
{
    wchar_t base[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    static std::mt19937_64 generator{std::random_device{}()};
    static std::mutex generatorLock;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t suffix = 0;
        {
            std::lock_guard<std::mutex> guard(generatorLock);
            suffix = generator();
        }
        const std::wstring path = std::wstring(base, length) + toWide(prefix) + std::to_wstring(suffix % 1000000000);
        if (CreateDirectoryW(path.c_str(), nullptr)) return toUtf8(path);
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("a temporary directory for " + prefix + " could not be made (error " +
                             std::to_string(GetLastError()) + ")");
}

void removeDirectoryTree(const std::string& path)
{
    const std::wstring root = toWide(path);
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = root + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeDirectoryTree(toUtf8(child));
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(root.c_str());
}

}  // namespace kestrova::test
