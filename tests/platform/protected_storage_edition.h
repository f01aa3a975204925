#pragma once
// The protection suite's fixture and what differs per edition (protected_storage_posix_test.cpp,
// protected_storage_win32_test.cpp): where the user's key lives, and whether the system's own
// calls can read a blob.

#include <gtest/gtest.h>

#include <string>

#include "platform/protected_storage.h"
#include "scratch.h"

namespace kestrova::test {

// The key file of a throwaway user in the scratch folder (where the edition keeps a key file).
inline std::string protectionKeyIn(const Scratch& scratch) { return scratch.file("user/protection.key"); }

// Points protection at that key where the edition keeps keys of its own; undoes it.
void useProtectionKeyIn(const Scratch& scratch);
void stopUsingProtectionKey();

// Checks that the system's own calls open the blob to the plain bytes and its description,
// where the edition's blobs are the system's.
void expectTheSystemOpens(const std::string& blob, const std::string& plain, const std::u16string& description);

class ProtectedStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        useProtectionKeyIn(scratch);
    }
    void TearDown() override { stopUsingProtectionKey(); }

    std::string keyFile() const { return protectionKeyIn(scratch); }

    std::string protect(const std::string& plain, const std::u16string& description = u"Kestrova Desktop")
    {
        std::string blob;
        int error = -1;
        EXPECT_TRUE(protectData(plain, description, blob, error)) << error;
        EXPECT_EQ(error, 0);
        return blob;
    }

    // Unprotects and checks that a failure leaves no output and names a system error.
    bool unprotect(const std::string& blob, std::string& plain)
    {
        plain = "stale";
        int error = 0;
        bool ok = unprotectData(blob, plain, error);
        if (!ok) {
            EXPECT_TRUE(plain.empty());
            EXPECT_NE(error, 0);
        }
        return ok;
    }

    Scratch scratch;
};

}  // namespace kestrova::test
