/*
 * Checks the main window's pure text and layout helpers against fixed cases. These cover the combo
 * line and tab plan built from a TokenLetters triple, the permission advice in both UI languages,
 * selection clamping, VID/PID and size formatting, and the device-information rows read from a raw
 * record. InfoRecord builds that record in a zeroed 268-byte buffer by writing strings and
 * little-endian 32-bit values at given offsets, so each test sets only the fields it checks. The
 * permission test changes the process-wide language and sets Russian again at its end, so later
 * tests see Russian texts.
 */
#include "ui/logic/main_window_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/language.h"
#include "ui/logic/flash_logic.h"

namespace vivev::ui {
namespace {

struct ComboCase {
    TokenLetters letters;
    const char* line;
};

// In these cases the second letter names the removable disk and the third the CD, and a zero
// leaves that part out; the first letter never shows, and with neither part the parentheses hold
// just two spaces.
TEST(ComboLineTest, PartsInOrderWithSeparatorOnlyAfterCd) {
    const std::vector<ComboCase> cases = {
        {{'D', 'F', 'E'}, "TessoraVivev( E - CD-диск, F - Съемный диск )"},
        {{'F', 'F', 0}, "TessoraVivev( F - Съемный диск )"},
        {{'E', 0, 'E'}, "TessoraVivev( E - CD-диск )"},
        {{'G', 0, 0}, "TessoraVivev(  )"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComboLineText(c.letters), c.line);
    }
}

// What a user without the udev rule is told, in either language: every node that does not open,
// the rules file, and the command that applies it; nothing at all when every node opens.
TEST(PermissionAdviceTest, NamesEveryNodeAndTheRuleInTheUsersLanguage) {
    struct Case {
        device::UiLanguage language;
        const char* denied;
        const char* lead;
    };
    const Case cases[] = {
        {device::UiLanguage::Russian, "/dev/sg2 (SCSI generic): доступ запрещен", "Установите правило udev "},
        {device::UiLanguage::English, "/dev/sg2 (SCSI generic): permission denied", "Install the udev rule "},
    };
    for (const auto& c : cases) {
        // SetLanguage changes a setting that outlasts the loop, so the language is set back to
        // Russian after it.
        device::SetLanguage(c.language);
        const std::string text =
            PermissionAdviceText({{"/dev/hidraw3", "HID"}, {"/dev/sg2", "SCSI generic"}}, "70-test.rules");
        EXPECT_NE(text.find("  /dev/hidraw3 (HID)"), std::string::npos) << text;
        EXPECT_NE(text.find(c.denied), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.lead) + "70-test.rules"), std::string::npos) << text;
        EXPECT_NE(text.find("sudo udevadm control --reload && sudo udevadm trigger"), std::string::npos)
            << text;
        // An empty list of denied nodes yields no advice at all, whatever rules file is named.
        EXPECT_TRUE(PermissionAdviceText({}, "70-test.rules").empty());
    }
    device::SetLanguage(device::UiLanguage::Russian);
}

TEST(SelectionTest, FallsBackToFirstTokenWhenPickedOneIsGone) {
    // ClampSelection keeps an index that is below the count and otherwise falls back to 0, as (1,
    // 1) shows; a count of 0 also gives 0.
    EXPECT_EQ(ClampSelection(1, 2), 1u);
    EXPECT_EQ(ClampSelection(1, 1), 0u);
    EXPECT_EQ(ClampSelection(0, 0), 0u);
}

struct TabCase {
    TokenLetters letters;
    std::vector<std::string> titles;
    int cdTab;
    int flashTab;
};

TEST(TabPlanTest, IndicesFollowThePartitionsPresent) {
    // The previous indices are 7 and 9, so an absent page visibly keeps its old index.
    const std::vector<TabCase> cases = {
        {{'E', 'F', 'E'}, {"Устройство", "CD (E:)", "Vivev (F:)"}, 1, 2},
        {{'F', 'F', 0}, {"Устройство", "Vivev (F:)"}, 7, 1},
        {{'E', 0, 'E'}, {"Устройство", "CD (E:)"}, 1, 9},
        {{'G', 0, 0}, {"Устройство"}, 7, 9},
    };
    for (const auto& c : cases) {
        // Tab 0 is always the device page and the present parts follow it, CD first; an absent
        // part's index is passed through unchanged, so with no CD cdTab stays 7.
        const TabPlan plan = PlanTabs(c.letters, 7, 9);
        EXPECT_EQ(plan.titles, c.titles);
        EXPECT_EQ(plan.cdTab, c.cdTab);
        EXPECT_EQ(plan.flashTab, c.flashTab);
    }
}

// Values with fewer than four hex digits get exactly one leading zero, so 0x1a gives 01a and 0
// gives 00; VidPidText puts the pid before the vid.
TEST(VidPidTest, SingleLeadingZeroOnlyBelowFourDigits) {
    const std::vector<std::pair<std::uint32_t, const char*>> cases = {
        {0x1a, "01a"}, {0x101, "0101"}, {0x2b3c, "2b3c"}, {0, "00"}, {0x12345, "12345"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(VidPidPart(value), text) << value;
    }
    EXPECT_EQ(VidPidText(/*vid=*/0x2b3c, /*pid=*/0x1a), "01a_2b3c");
    EXPECT_EQ(VidPidText(/*vid=*/0x2b3c, /*pid=*/0x0101), "0101_2b3c");
}

TEST(SizeTextTest, WholeMebibytesDroppingRemainders) {
    // At 2048 sectors per MiB, 6143 sectors truncate to 2, and the largest 32-bit count to
    // 2097151.
    EXPECT_EQ(SectorsToMiBText(3 * 2048 - 1), "2");
    EXPECT_EQ(SectorsToMiBText(0xFFFFFFFFu), "2097151");
    EXPECT_EQ(FreeSpaceText(1048575), "0");
    EXPECT_EQ(FreeSpaceText(1048576), "1");
    // Only 32 bits of the MiB count are shown.
    EXPECT_EQ(FreeSpaceText((std::uint64_t{1} << 52) + 5 * 1048576), "5");
}

// A device-information record built field by field at its wire offsets.
class InfoRecord {
public:
    // 268 zero bytes, so any text field left unset reads as empty and any number as zero.
    InfoRecord() : bytes_(268, 0) {}
    InfoRecord& text(std::size_t offset, const std::string& s) {
        std::memcpy(bytes_.data() + offset, s.data(), s.size());
        return *this;
    }
    // Writes v least significant byte first into offset..offset+3.
    InfoRecord& le32(std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

TEST(DeviceInfoRowsTest, SevenRowsFromTheRecord) {
    InfoRecord rec;
    // The maker's byte 0xC4 is expected to come out as Ä in the displayed text.
    rec.text(14, "SN0001").text(143, "Tessora\xC4").text(210, "01.02.03");
    // Offsets 219 and 223 hold sector counts shown as the Vivev and CD sizes: 7 * 2048 gives 7,
    // and 100 * 2048 + 5 drops its remainder to 100.
    rec.le32(219, 7 * 2048).le32(223, 100 * 2048 + 5).le32(227, 0);
    // The interface argument 1 shows as CCID here and 0 as HID below; vid 0x2b3c with pid 0x1a
    // formats as 01a_2b3c.
    const auto rows = DeviceInfoRows(rec.bytes(), 1, 0x2b3c, 0x1a);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Серийный номер", "SN0001"}, {"Имя производителя", "TessoraÄ"}, {"Размер CD (в Мб)", "100"},
        {"Размер Vivev (в Мб)", "7"}, {"Текущий интерфейс", "CCID"},     {"Версия прошивки", "01.02.03"},
        {"VID_PID", "01a_2b3c"},
    };
    for (std::size_t i = 0; i < kInfoRowCount; ++i) {
        EXPECT_EQ(rows[i].label, expected[i].first) << i;
        EXPECT_EQ(rows[i].value, expected[i].second) << i;
    }
}

TEST(DeviceInfoRowsTest, FlashSizePrefersOtherDiskAndIsEmptyWhenBothZero) {
    InfoRecord rec;
    EXPECT_EQ(DeviceInfoRows(rec.bytes(), 0, 1, 1)[kFlashSizeRow].value, "");
    EXPECT_EQ(DeviceInfoRows(rec.bytes(), 0, 1, 1)[4].value, "HID");
    // A nonzero value at 227 wins over the one at 219, so the row shows 9 rather than 4; with both
    // zero the row is empty rather than 0.
    rec.le32(219, 4 * 2048).le32(227, 9 * 2048);
    EXPECT_EQ(DeviceInfoRows(rec.bytes(), 0, 1, 1)[kFlashSizeRow].value, "9");
}

TEST(DeviceInfoRowsTest, UnterminatedSerialStopsAtItsField) {
    InfoRecord rec;
    // A 129-byte serial with no terminator ends where the next field begins (14 + 129 = 143), so
    // the maker is still read on its own.
    rec.text(14, std::string(129, 'S')).text(143, "Maker");
    const auto rows = DeviceInfoRows(rec.bytes(), 0, 1, 1);
    EXPECT_EQ(rows[0].value, std::string(129, 'S'));
    EXPECT_EQ(rows[1].value, "Maker");
}

TEST(DeviceInfoRowsTest, ShortRecordGivesEmptyValuesNotAnOverread) {
    const std::vector<std::uint8_t> shortRecord(20, 'x');
    // A 20-byte record still covers offsets 14 to 19, so the serial reads six bytes; fields past
    // the end come back empty, or 0 for the CD size.
    const auto rows = DeviceInfoRows(shortRecord, 0, 1, 1);
    EXPECT_EQ(rows[0].value, "xxxxxx");
    EXPECT_EQ(rows[1].value, "");
    EXPECT_EQ(rows[2].value, "0");
    EXPECT_EQ(rows[5].value, "");
}

TEST(FlashTextsTest, FormatCaptionAndDriveRoot) {
    EXPECT_EQ(FormatWarningCaption("ДИСК", 'F'), "Форматировать ДИСК (F:)");
    // An empty name still keeps both spaces that surround it.
    EXPECT_EQ(FormatWarningCaption("", 'F'), "Форматировать  (F:)");
    EXPECT_EQ(DriveRoot('F'), u"F:\\");
}

}  // namespace
}  // namespace vivev::ui
