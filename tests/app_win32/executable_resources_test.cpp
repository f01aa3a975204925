// kestrova.exe as a file: a 64-bit GUI program with its icon group and version information.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <vector>

#include "shell_driver.h"

namespace kestrova::test {
namespace {

#pragma pack(push, 2)
// Packing by two matches the icon group resource layout: 14-byte entries following the 6-byte
// header with no padding.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// Reads one string from the fixed "040904B0" string table; a name absent there, or in a file
// without that table, reads as "<missing>".
std::wstring versionString(const std::vector<BYTE>& info, const wchar_t* name)
{
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<missing>";
    // The reported length counts the terminating null, which is dropped.
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(ExecutableTest, IsA64BitGuiProgram)
{
    HMODULE image = LoadLibraryExW(ShellProcess::executablePath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(image, nullptr);
    // Clears the low two bits, which Windows sets on handles of images mapped as data files, so
    // base points at the DOS header.
    auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~static_cast<ULONG_PTR>(3));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // e_lfanew is the offset of the NT headers; reading them as the 64-bit layout is what the
    // Machine check confirms.
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    FreeLibrary(image);
}

TEST(ExecutableTest, CarriesIconGroup101InEverySize)
{
    HMODULE image = LoadLibraryExW(ShellProcess::executablePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    // The group data is the header followed directly by count entries.
    auto* header = static_cast<const IconGroupHeader*>(LockResource(LoadResource(image, group)));
    ASSERT_NE(header, nullptr);
    auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 1);
    std::set<int> sizes;
    for (WORD i = 0; i < header->count; ++i) {
        // A width byte of 0 means 256 pixels in the icon format.
        sizes.insert(entries[i].width == 0 ? 256 : entries[i].width);
        EXPECT_EQ(entries[i].bitCount, 32) << i;
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));
    FreeLibrary(image);
}

TEST(ExecutableTest, CarriesItsVersionInformation)
{
    const std::wstring path = ShellProcess::executablePath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    EXPECT_EQ(versionString(info, L"ProductName"), L"Kestrova Desktop");
    EXPECT_EQ(versionString(info, L"OriginalFilename"), L"kestrova.exe");
    EXPECT_EQ(versionString(info, L"FileVersion"), L"" KESTROVA_VERSION_WIDE);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The fixed block marks the file as an application rather than a library.
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace
}  // namespace kestrova::test
