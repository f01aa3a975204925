/*
 * Encrypts and decrypts blobs with AES-256-GCM under a per-user master key kept in a file.
 * obtainKey reads that key, and creates it when the file is missing only on behalf of protectData.
 * The key is held in a MasterKey that wipes itself when the caller returns. A blob is a header
 * (magic, version, length-prefixed UTF-16LE description), then a random nonce, the ciphertext and
 * the tag. The header is fed to GCM as additional data, so any change to it makes decryption fail.
 * The key file's location can be overridden process-wide under a mutex.
 */
#include "platform/protected_storage.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace kestrova {

namespace {

constexpr std::string_view kMagic = "KSTPROTB";
constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32;
// GCM's 96-bit nonce; protectData draws a fresh random one for each blob.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Magic, version, two bytes of description length.
constexpr std::size_t kFixedHeaderSize = kMagic.size() + 1 + 2;
// OpenSSL takes lengths as int; larger inputs go through in pieces.
constexpr std::size_t kCipherPiece = std::size_t{1} << 30;

std::mutex& keyFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& keyFileOverride()
{
    static std::string path;
    return path;
}

// An override set through setProtectionKeyFile wins; with no config directory the path is empty,
// which obtainKey reports as ENOENT.
std::string keyFilePath()
{
    {
        std::lock_guard<std::mutex> lock(keyFileMutex());
        if (!keyFileOverride().empty()) return keyFileOverride();
    }
    std::string config = userConfigDirectory();
    if (config.empty()) return {};
    return config + "/KestrovaDesktopNative/protection.key";
}

// The master key; wiped when it goes out of scope.
struct MasterKey {
    std::array<unsigned char, kKeySize> bytes{};
    MasterKey() = default;
    // No copies, so the key bytes live only in this object and are wiped once.
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;
    ~MasterKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the result.
    bool closeNow()
    {
        // The member is cleared before closing so the destructor does not close the descriptor a
        // second time; close errors such as deferred write failures surface here.
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// Reads the key file; sets missing when it does not exist yet. A symbolic link in its place
// is refused (ELOOP), not followed: the key must be this user's own file, not one that a link
// points at, and a dangling link is no missing key to be created at the link's target.
bool readKey(const std::string& path, MasterKey& key, bool& missing, int& errorCode)
{
    missing = false;
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        errorCode = errno;
        // Only a missing file counts as missing; ELOOP, EACCES and every other error stop without
        // a new key being made.
        missing = errorCode == ENOENT;
        return false;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        errorCode = errno;
        return false;
    }
    // A key that another account owns could be known to that account.
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        errorCode = EACCES;
        return false;
    }
    // A key that passed the owner check but was open to group or others is narrowed to 0600.
    if ((info.st_mode & 077) != 0) fchmod(fd.get(), 0600);
    // Exactly kKeySize bytes; the extra byte of room detects a longer file.
    unsigned char buffer[kKeySize + 1];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        ssize_t n = read(fd.get(), buffer + got, sizeof buffer - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            errorCode = errno;
            OPENSSL_cleanse(buffer, sizeof buffer);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A 32-byte file is accepted; a 31-byte file reads 31 and a 40-byte file stops at 33, and both
    // give EINVAL.
    bool ok = got == kKeySize;
    if (ok) std::copy(buffer, buffer + kKeySize, key.bytes.begin());
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (!ok) errorCode = EINVAL;
    return ok;
}

bool syncDirectoryOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    // For /home/u/k.key the directory is /home/u, for /k.key it is /, and for a bare name it is
    // the current directory.
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && fsync(fd.get()) == 0;
}

// Creates the key file. The new key is written completely to a private temporary file and
// then hard-linked into place, which fails when the name exists: of two processes racing
// on first use, the loser reads the winner's complete key, so both agree on one key.
bool createKey(const std::string& path, MasterKey& key, int& errorCode)
{
    std::size_t slash = path.rfind('/');
    // The parent directory is created first; a key path directly under the root or without a slash
    // needs none.
    if (slash != std::string::npos && slash > 0 && !createDirectories(path.substr(0, slash), errorCode)) {
        return false;
    }
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
        errorCode = EIO;
        return false;
    }
    // mkostemp replaces the six X characters in place, so the template must be a writable,
    // NUL-terminated copy of the path plus the suffix.
    std::vector<char> tempName(path.begin(), path.end());
    const std::string_view suffix = ".XXXXXX";
    tempName.insert(tempName.end(), suffix.begin(), suffix.end());
    tempName.push_back('\0');
    // mkostemp creates the file exclusively with mode 0600.
    FileDescriptor fd(mkostemp(tempName.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        errorCode = errno;
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < key.bytes.size()) {
        ssize_t n = write(fd.get(), key.bytes.data() + written, key.bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errorCode = n < 0 ? errno : EIO;
            ok = false;
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    if (ok && fsync(fd.get()) != 0) {
        errorCode = errno;
        ok = false;
    }
    // The descriptor is closed on every path, but a close error is recorded only when nothing
    // failed earlier.
    if (!fd.closeNow() && ok) {
        errorCode = errno;
        ok = false;
    }
    // link refuses an existing name with EEXIST instead of replacing it, so a key already in place
    // is never overwritten.
    if (ok && link(tempName.data(), path.c_str()) != 0) {
        errorCode = errno;
        ok = false;
    }
    // The temporary name is removed on every path; after a successful link the key remains
    // reachable under the final name.
    unlink(tempName.data());
    if (ok) {
        syncDirectoryOf(path);
        return true;
    }
    // EEXIST means another process linked its key first; that key is read over the one just
    // generated, so both processes use the same key.
    if (errorCode != EEXIST) return false;
    bool missing = false;
    return readKey(path, key, missing, errorCode);
}

bool obtainKey(bool createWhenMissing, MasterKey& key, int& errorCode)
{
    const std::string path = keyFilePath();
    if (path.empty()) {
        errorCode = ENOENT;
        return false;
    }
    bool missing = false;
    if (readKey(path, key, missing, errorCode)) return true;
    // A read error other than a missing file is returned as it is, and a caller passing false, as
    // unprotectData does, never creates a key.
    if (!missing || !createWhenMissing) return false;
    return createKey(path, key, errorCode);
}

// Runs the cipher over input in pieces OpenSSL can take; out must have input.size() bytes.
bool cipherUpdate(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* input, std::size_t size, unsigned char* out)
{
    std::size_t done = 0;
    while (done < size) {
        // OpenSSL takes lengths as int, so input goes in pieces of at most 1 GiB; a 3 GiB input
        // takes three calls. GCM is a stream mode, so each call must produce exactly as many bytes
        // as it consumed.
        int piece = static_cast<int>(std::min(kCipherPiece, size - done));
        int produced = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &produced, input + done, piece)
                         : EVP_DecryptUpdate(ctx, out + done, &produced, input + done, piece);
        if (ok != 1 || produced != piece) return false;
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

const unsigned char* bytesOf(const std::string& text, std::size_t offset = 0)
{
    return reinterpret_cast<const unsigned char*>(text.data()) + offset;
}

}  // namespace

bool protectData(const std::string& plain, const std::u16string& description, std::string& blob, int& errorCode)
{
    blob.clear();
    errorCode = 0;
    // The description length is stored in two bytes, so 65535 UTF-16 units is the largest that
    // fits.
    if (description.size() > 0xFFFF) {
        errorCode = EINVAL;
        return false;
    }
    MasterKey key;
    if (!obtainKey(true, key, errorCode)) return false;

    std::string out(kMagic);
    out.push_back(static_cast<char>(kVersion));
    // Length and units are little-endian: the description u"ab" is written as 02 00 61 00 62 00.
    out.push_back(static_cast<char>(description.size() & 0xFF));
    out.push_back(static_cast<char>(description.size() >> 8));
    for (char16_t unit : description) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    const std::size_t headerSize = out.size();
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        errorCode = EIO;
        return false;
    }
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    const std::size_t cipherOffset = out.size();
    // GCM ciphertext is as long as the plain text, so the buffer holds header, nonce, ciphertext
    // and the 16-byte tag; with empty plain text only the tag follows the nonce.
    out.resize(cipherOffset + plain.size() + kTagSize);
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The update with a null output passes the header as additional authenticated data, and its
    // int cast fits because the header is at most 11 + 2 * 65535 bytes. The final step produces no
    // bytes in GCM, and the tag is then written after the ciphertext.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &length, outBytes, static_cast<int>(headerSize)) == 1 &&
              cipherUpdate(ctx.get(), true, bytesOf(plain), plain.size(), outBytes + cipherOffset) &&
              EVP_EncryptFinal_ex(ctx.get(), outBytes + cipherOffset + plain.size(), &length) == 1 && length == 0 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                  outBytes + cipherOffset + plain.size()) == 1;
    // blob stays empty on failure, as it was cleared on entry.
    if (!ok) {
        errorCode = EIO;
        return false;
    }
    blob = std::move(out);
    return true;
}

bool unprotectData(const std::string& blob, std::string& plain, int& errorCode)
{
    plain.clear();
    // Every structural rejection below reports EBADMSG; the smallest possible blob is 11 + 12 + 16
    // = 39 bytes, for an empty description and empty plain text.
    errorCode = EBADMSG;
    if (blob.size() < kFixedHeaderSize + kNonceSize + kTagSize) return false;
    if (std::string_view(blob).substr(0, kMagic.size()) != kMagic) return false;
    if (static_cast<unsigned char>(blob[kMagic.size()]) != kVersion) return false;
    const std::size_t descriptionUnits = static_cast<unsigned char>(blob[kMagic.size() + 1]) |
                                         static_cast<std::size_t>(static_cast<unsigned char>(blob[kMagic.size() + 2]))
                                             << 8;
    // A declared length of 3 gives a header of 11 + 6 = 17 bytes, which must still leave room for
    // the nonce and the tag.
    const std::size_t headerSize = kFixedHeaderSize + 2 * descriptionUnits;
    if (blob.size() < headerSize + kNonceSize + kTagSize) return false;
    const std::size_t cipherOffset = headerSize + kNonceSize;
    const std::size_t cipherSize = blob.size() - cipherOffset - kTagSize;

    MasterKey key;
    if (!obtainKey(false, key, errorCode)) return false;
    // Once the key is found, the error reverts to EBADMSG, so any cipher failure, a tag mismatch
    // under another user's key included, reads as a damaged blob.
    errorCode = EBADMSG;

    // The tag is checked only at the end, so the plain text is kept apart until then.
    std::string work(cipherSize, '\0');
    auto* workBytes = reinterpret_cast<unsigned char*>(work.data());
    std::array<unsigned char, kTagSize> tag{};
    // The last 16 bytes are the tag; the nonce sits right after the header.
    std::copy(blob.end() - kTagSize, blob.end(), tag.begin());
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), bytesOf(blob, headerSize)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(blob), static_cast<int>(headerSize)) == 1 &&
        cipherUpdate(ctx.get(), false, bytesOf(blob, cipherOffset), cipherSize, workBytes) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), workBytes + cipherSize, &length) == 1 && length == 0;
    if (ok) {
        // Plain text is released only after EVP_DecryptFinal_ex has verified the tag over the
        // header and the ciphertext.
        plain.assign(work);
        errorCode = 0;
    }
    // The working copy is wiped whether or not the tag matched.
    OPENSSL_cleanse(work.data(), work.size());
    return ok;
}

void setProtectionKeyFile(const std::string& path)
{
    // An empty path restores the default location that keyFilePath builds.
    std::lock_guard<std::mutex> lock(keyFileMutex());
    keyFileOverride() = path;
}

}  // namespace kestrova
