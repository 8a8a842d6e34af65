// Registry reads of keys this test writes under HKLM.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/win32_host.h"

namespace {

using namespace vivev::platform;

// Each test gets a freshly written key under HKLM in SetUp and loses the whole tree in TearDown,
// so the two tests never see each other's values.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the key name keeps test runs going on at the same time on one machine
        // from writing into the same key.
        base_ = "SOFTWARE\\VivevTest\\" + std::to_string(GetCurrentProcessId());
        // Widening char by char is enough because base_ holds only ASCII letters, digits and
        // backslashes.
        const std::wstring wide(base_.begin(), base_.end());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring text = L"USBSTOR\\Disk&Ven_Tessora";
        // REG_SZ sizes are in bytes and count the terminating null: the 24 characters here give
        // (24 + 1) * 2 = 50 bytes.
        RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        // Cyrillic text survives the trip to UTF-8.
        const std::wstring russian = L"\u0422\u043e\u043a\u0435\u043d";
        RegSetValueExW(key, L"Russian", 0, REG_SZ, reinterpret_cast<const BYTE*>(russian.c_str()),
                       static_cast<DWORD>((russian.size() + 1) * sizeof(wchar_t)));
        const DWORD count = 3;
        RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
        // The zero bytes inside and the 0xff at the end must all come back, so the binary reader
        // cannot stop at a zero byte.
        const BYTE bytes[] = {0x5c, 0x00, 0x3f, 0x00, 0xff};
        RegSetValueExW(key, L"Bytes", 0, REG_BINARY, bytes, sizeof bytes);
        // Longer than the first buffer the reader tries.
        const std::wstring longText(1000, L'x');
        RegSetValueExW(key, L"Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()),
                       static_cast<DWORD>((longText.size() + 1) * sizeof(wchar_t)));
        // The subkeys exist only to be enumerated; their handles are closed at once and they hold
        // no values.
        for (const wchar_t* sub : {L"0000", L"0001"}) {
            HKEY child = nullptr;
            RegCreateKeyExW(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
            RegCloseKey(child);
        }
        RegCloseKey(key);
    }
    void TearDown() override {
        const std::wstring wide(base_.begin(), base_.end());
        // RegDeleteTreeW removes the subkeys along with the key, so nothing of the run stays in
        // the registry.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide.c_str());
    }

    std::string base_;
    win32::Win32Registry registry_;
};

TEST_F(RegistryTest, ReadsValuesOfEachTypeAndEnumeratesSubkeys) {
    Handle key;
    ASSERT_EQ(registry_.openKey(RegistryRoot::LocalMachine, base_, key), err::kSuccess);
    ASSERT_TRUE(key.valid());

    std::string text;
    EXPECT_EQ(registry_.readString(key, "Text", text), err::kSuccess);
    EXPECT_EQ(text, "USBSTOR\\Disk&Ven_Tessora");
    EXPECT_EQ(registry_.readString(key, "Russian", text), err::kSuccess);
    EXPECT_EQ(text, "\xD0\xA2\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD");
    EXPECT_EQ(registry_.readString(key, "Long", text), err::kSuccess);
    EXPECT_EQ(text, std::string(1000, 'x'));

    std::uint32_t number = 0;
    EXPECT_EQ(registry_.readNumber(key, "Count", number), err::kSuccess);
    EXPECT_EQ(number, 3u);

    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(registry_.readBinary(key, "Bytes", bytes), err::kSuccess);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x5c, 0x00, 0x3f, 0x00, 0xff}));

    std::vector<std::string> names;
    std::string name;
    std::uint32_t index = 0;
    ErrorCode e = err::kSuccess;
    // The index is post-incremented, so the calls ask for 0, 1 and 2; the third ends the loop with
    // kNoMoreItems, which the next check expects.
    while ((e = registry_.enumSubKey(key, index++, name)) == err::kSuccess) {
        names.push_back(name);
    }
    EXPECT_EQ(e, err::kNoMoreItems);
    EXPECT_EQ(names, (std::vector<std::string>{"0000", "0001"}));
    registry_.closeKey(key);
}

TEST_F(RegistryTest, MissingKeysValuesAndWrongTypesAreNamed) {
    Handle key;
    // A failed open must leave the handle invalid, and the same handle is then reused for the real
    // open.
    EXPECT_EQ(registry_.openKey(RegistryRoot::LocalMachine, base_ + "\\Missing", key), err::kFileNotFound);
    EXPECT_FALSE(key.valid());

    ASSERT_EQ(registry_.openKey(RegistryRoot::LocalMachine, base_, key), err::kSuccess);
    std::string text;
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;
    // A missing value gives the same code as a missing key, while a value of another registry type
    // is refused rather than converted: a DWORD is not read as text or bytes, nor a string as a
    // number.
    EXPECT_EQ(registry_.readString(key, "Nothing", text), err::kFileNotFound);
    EXPECT_EQ(registry_.readString(key, "Count", text), err::kUnsupportedType);
    EXPECT_EQ(registry_.readNumber(key, "Text", number), err::kUnsupportedType);
    EXPECT_EQ(registry_.readBinary(key, "Count", bytes), err::kUnsupportedType);
    registry_.closeKey(key);
}

}  // namespace
