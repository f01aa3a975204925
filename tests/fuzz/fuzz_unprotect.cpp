// Arbitrary bytes into unprotect under a fixed throwaway key. Nothing but a blob made with
// that key may open, so every input must fail and leave no output; inputs that start from
// a real blob (the first call seeds one) reach the authentication step.

#include <fcntl.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/protected_storage.h"

namespace {

std::string& realBlob()
{
    static std::string blob;
    return blob;
}

// A fixed throwaway key in /tmp. It is written to a private temporary and renamed into
// place, so that fuzzing processes running side by side never read a half-written key.
void setUpKeyOnce()
{
    static bool done = false;
    if (done) return;
    done = true;
    const std::string path = "/tmp/kestrova-fuzz-unprotect.key";
    const std::string temp = path + "." + std::to_string(getpid());
    const unsigned char key[32] = {0x4b, 0x65, 0x73, 0x74, 0x72, 0x6f, 0x76, 0x61, 0x20, 0x66, 0x75,
                                   0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x6f, 0x6e, 0x6c, 0x79};
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, key, sizeof key) != static_cast<ssize_t>(sizeof key)) std::abort();
    close(fd);
    if (rename(temp.c_str(), path.c_str()) != 0) std::abort();
    kestrova::setProtectionKeyFile(path);
    int error = 0;
    if (!kestrova::protectData("fuzz plain text", u"Kestrova Desktop", realBlob(), error)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUpKeyOnce();
    std::string input(reinterpret_cast<const char*>(data), size);
    // Half of the inputs are applied as byte edits to the real blob, so that the fuzzer
    // explores damaged blobs and not only wrong magics.
    std::string candidate = input;
    if (size > 0 && (data[0] & 1) != 0) {
        candidate = realBlob();
        for (std::size_t i = 1; i + 1 < size; i += 2)
            candidate[data[i] % candidate.size()] ^= static_cast<char>(data[i + 1]);
        if (size % 3 == 0) candidate.resize(data[size - 1] % (candidate.size() + 1));
    }
    std::string plain = "stale";
    int error = 0;
    bool ok = kestrova::unprotectData(candidate, plain, error);
    if (ok != (candidate == realBlob())) std::abort();
    if (ok ? plain != "fuzz plain text" : !plain.empty()) std::abort();
    return 0;
}
