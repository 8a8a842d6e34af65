// The drive mask and types, and free space, label and file size of Wine's own drive C:.

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/win32/win32_host.h"

namespace {

using namespace vivev::platform;

// Bit n of the mask stands for the letter 'A' + n, so C: is bit 2; each of the 26 roots must
// report NoRootDir exactly when its bit is clear.
TEST(DrivesTest, MaskAndTypesAgree) {
    win32::Win32Drives drives;
    const std::uint32_t mask = drives.logicalDrives();
    ASSERT_NE(mask & (1u << ('C' - 'A')), 0u) << "no drive C:";
    EXPECT_EQ(drives.driveType("C:\\"), DriveType::Fixed);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        const bool present = (mask & (1u << (letter - 'A'))) != 0;
        EXPECT_EQ(drives.driveType(root) != DriveType::NoRootDir, present) << root;
    }
}

TEST(DrivesTest, OpeningAMissingVolumeNamesTheError) {
    win32::Win32Drives drives;
    const std::uint32_t mask = drives.logicalDrives();
    char missing = 0;
    // Scans down from Z to D for the highest letter with no bit set; if every letter from D to Z
    // is present, missing stays 0 and the assert below stops the test.
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        if ((mask & (1u << (letter - 'A'))) == 0) {
            missing = letter;
            break;
        }
    }
    ASSERT_NE(missing, 0);
    Handle h;
    // The path is the raw volume form \\.\X:, opened for reading; the call must both return an
    // error and leave the handle invalid.
    const ErrorCode e = drives.open(std::string("\\\\.\\") + missing + ":", access::kGenericRead,
                                    share::kRead | share::kWrite, 0, h);
    EXPECT_NE(e, err::kSuccess);
    EXPECT_FALSE(h.valid());
}

class FileSystemTest : public ::testing::Test {
protected:
    win32::Win32FileSystem fs_;
};

TEST_F(FileSystemTest, FreeSpaceOfDriveC) {
    DiskSpace space;
    ASSERT_EQ(fs_.diskFreeSpace(u"C:\\", space), err::kSuccess);
    EXPECT_GT(space.totalBytes, 0u);
    // Available bytes may be fewer than free bytes, since they count only what the calling user
    // may use.
    EXPECT_LE(space.totalFreeBytes, space.totalBytes);
    EXPECT_LE(space.freeBytesAvailable, space.totalFreeBytes);
    // The same as the call itself reports.
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, &total, &free));
    // Only the total is compared, because the free figures can change between the two calls.
    EXPECT_EQ(space.totalBytes, total.QuadPart);
}

// Wine 8 keeps no label for a folder-backed drive (setting one reports success and changes
// nothing), so this checks the call and its conversion, not a chosen label.
TEST_F(FileSystemTest, LabelOfDriveCAsTheSystemReportsIt) {
    wchar_t direct[MAX_PATH + 1] = {};
    ASSERT_TRUE(GetVolumeInformationW(L"C:\\", direct, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0));
    std::u16string label = u"unchanged";
    // The label starts as "unchanged", so a call that reports success without writing the label
    // fails the comparison.
    ASSERT_EQ(fs_.volumeLabel(u"C:\\", label), err::kSuccess);
    // wchar_t is 16 bits on Windows, so each unit copies one to one into the char16_t string.
    EXPECT_EQ(label, std::u16string(direct, direct + std::wcslen(direct)));
}

TEST_F(FileSystemTest, MissingRootAndFileAreErrors) {
    DiskSpace space;
    std::u16string label;
    std::uint64_t size = 0;
    // For a missing root any error will do, but a missing file on a present drive must give
    // kFileNotFound exactly.
    EXPECT_NE(fs_.diskFreeSpace(u"Q:\\nowhere\\", space), err::kSuccess);
    EXPECT_NE(fs_.volumeLabel(u"Q:\\nowhere\\", label), err::kSuccess);
    EXPECT_EQ(fs_.fileSize(u"C:\\no-such-file.iso", size), err::kFileNotFound);
}

TEST_F(FileSystemTest, FileSizeOfAWrittenFile) {
    // The process id in the name keeps test runs at the same time from writing the same file.
    const std::wstring path = L"C:\\vivev-size-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    const HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    const std::string data(12345, 'v');
    DWORD put = 0;
    WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    CloseHandle(f);
    std::uint64_t size = 0;
    EXPECT_EQ(fs_.fileSize(std::u16string(path.begin(), path.end()), size), err::kSuccess);
    EXPECT_EQ(size, 12345u);
    // EXPECT failures do not return, so the file is removed whether or not the checks pass.
    DeleteFileW(path.c_str());
}

}  // namespace
