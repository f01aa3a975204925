// The helper that makes Windows programs under Wine trust a test CA.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "root_store.h"

namespace kestrova::test {
namespace {

TEST(RootStore, ImportedCaIsTrustedAndImportingAgainKeepsIt)
{
    // KESTROVA_ROOT_STORE_TEST_CA is the path of the test CA file, fixed when the test is built.
    const std::string ca = KESTROVA_ROOT_STORE_TEST_CA;
    std::string error;
    ASSERT_TRUE(importRootCertificate(ca, error)) << error;
    EXPECT_TRUE(rootStoreHolds(ca, error)) << error;
    // Importing a certificate that the store already holds must still succeed and leave the
    // certificate there.
    ASSERT_TRUE(importRootCertificate(ca, error)) << error;
    EXPECT_TRUE(rootStoreHolds(ca, error)) << error;
}

TEST(RootStore, UnreadableFilesAreRefusedWithTheirPath)
{
    const std::string directory = (std::filesystem::temp_directory_path() / "kestrova-root-store-test").string();
    std::filesystem::create_directories(directory);
    const std::string garbage = directory + "\\garbage.pem";
    // The PEM header sends this file down the decoding path, where the body fails to decode.
    // missing.pem is never created, so it fails to open.
    std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n";
    const std::string missing = directory + "\\missing.pem";
    for (const std::string& path : {garbage, missing}) {
        std::string error;
        EXPECT_FALSE(importRootCertificate(path, error)) << path;
        // Each refusal must name the file it refused.
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

}  // namespace
}  // namespace kestrova::test
