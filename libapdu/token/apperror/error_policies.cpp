/*
 * Turns a card's status word into success or a library exception in three stages run by
 * CheckStatusWord: the family's PreMap, the shared NormaliseStatusWord that folds ranges into a
 * small set of codes, and DecideStatusWord, which keeps only listed codes and turns every other
 * value into 0xFFFF. Most family classes differ only in PreMap, usually a lookup in one table of
 * ranges. Olm instead overrides GetStatusWord to read the two status bytes in the other order.
 * Only 0x9000 after all three stages counts as success; any other result is thrown with that code.
 */
#include "libapdu/app_error.h"

#include <algorithm>
#include <array>
#include <span>

#include "libapdu/exceptions.h"

namespace libapdu {

namespace {

constexpr const char* kUnit = R"(.\token\apperror\error_policies)";
// Lines of the failing steps, carried in the exceptions.
enum class Line : std::uint32_t {
    StatusWord = 161,
};

constexpr bool In(std::uint16_t v, std::uint16_t lo, std::uint16_t hi) {
    return v >= lo && v <= hi;
}

// One row of a pre-map: the range lo..hi gives to.
struct MapRow {
    std::uint16_t lo;
    std::uint16_t hi;
    std::uint16_t to;
};

// Scans the rows in order and returns the to value of the first row whose inclusive range holds
// sw. With no match the word passes unchanged, so a table only needs rows for codes that must
// differ from the common mapping.
std::uint16_t ApplyRows(std::span<const MapRow> rows, std::uint16_t sw) {
    auto it = std::find_if(rows.begin(), rows.end(), [sw](const MapRow& r) { return In(sw, r.lo, r.hi); });
    return it == rows.end() ? sw : it->to;
}

constexpr MapRow kZantRows[] = {{0x6F86, 0x6F86, 0x6A82}, {0x9850, 0x9850, 0x6F00}};

// Applied before normalisation because step 4 would otherwise fold all of 0x6700..0x68FF into
// 0x6B00; here 0x6705 becomes 0x6300 and 0x6734 becomes 0x6A82 first.
constexpr MapRow kJavaRows[] = {
    {0x6701, 0x6701, 0x6283}, {0x6702, 0x6702, 0x6F00}, {0x6703, 0x6703, 0x6A89}, {0x6704, 0x6704, 0x6B00},
    {0x6705, 0x6705, 0x6300}, {0x6706, 0x6706, 0x6B00}, {0x6707, 0x6707, 0x6A82}, {0x6708, 0x6709, 0x6B00},
    {0x6710, 0x6720, 0x6F00}, {0x6721, 0x6721, 0x6B00}, {0x6722, 0x6722, 0x6F00}, {0x6723, 0x6723, 0x6B00},
    {0x6724, 0x6724, 0x6F00}, {0x6725, 0x6725, 0x6B00}, {0x6726, 0x6730, 0x6F00}, {0x6731, 0x6731, 0x6B00},
    {0x6732, 0x6733, 0x6F00}, {0x6734, 0x6734, 0x6A82}, {0x6735, 0x6735, 0x6400}, {0x6736, 0x6736, 0x6900},
    {0x6737, 0x6740, 0x6F00}, {0x6741, 0x67FF, 0x6F00},
};

// Keys are one-byte codes: CErrorGost::PreMap strips a 0x6D or 0x6E high byte first, so 0x6E12 is
// looked up as 0x0012 and gives 0x6A82.
constexpr MapRow kGostRows[] = {
    {0x0005, 0x0005, 0x6F00}, {0x0006, 0x0006, 0x6400}, {0x0010, 0x0010, 0x6900}, {0x0012, 0x0012, 0x6A82},
    {0x0013, 0x0013, 0x6B00}, {0x0030, 0x0030, 0x6F00}, {0x0031, 0x0031, 0x6400}, {0x00A0, 0x00A0, 0x6300},
    {0x00A2, 0x00A2, 0x6300}, {0x00A4, 0x00A4, 0x6983}, {0x0060, 0x0060, 0x6A82}, {0x0062, 0x0063, 0x6B00},
    {0x0082, 0x0082, 0x6A82}, {0x0121, 0x0121, 0x6F00}, {0x0170, 0x0170, 0x6900}, {0x0101, 0x0102, 0x6900},
    {0x0104, 0x0104, 0x6900}, {0x0103, 0x0103, 0x6B00},
};

constexpr MapRow kDataStoreRows[] = {
    {0x6701, 0x6701, 0x6A82}, {0x6702, 0x6702, 0x6400}, {0x6703, 0x6703, 0x6300}, {0x6705, 0x6705, 0x6300},
    {0x6707, 0x6707, 0x6300}, {0x6704, 0x6704, 0x6983}, {0x6706, 0x6706, 0x6983}, {0x6708, 0x6708, 0x6A89},
    {0x6709, 0x6709, 0x6900}, {0x670A, 0x670B, 0x6B00}, {0x6F00, 0x6F00, 0x6400},
};

}  // namespace

// The steps run one after another on the same value, so a later step can change an earlier step's
// result: 0x6381 becomes 0x6A84 in step 3 and then 0x6400 in step 6. A value no step touches, such
// as 0x6B00, keeps its value.
std::uint16_t NormaliseStatusWord(std::uint16_t v) {
    // 1. Success, including "more data available".
    if ((v & 0xFF00) == 0x9000 || (v & 0xFF00) == 0x6100) {
        v = 0x9000;
    }
    // 2. Warnings with unchanged memory.
    if (In(v, 0x6200, 0x6280) || In(v, 0x6287, 0x62FF)) {
        v = 0x6200;
    } else if (v == 0x6284) {
        v = 0x6281;
    } else if (v == 0x6285) {
        v = 0x6283;
    }
    // 3. Warnings with changed memory; every 63Cx (wrong PIN, x tries left) becomes 0x6300.
    if (v == 0x6381) {
        v = 0x6A84;
    } else if (In(v, 0x6300, 0x63FF)) {
        v = 0x6300;
    }
    // 4.
    if (In(v, 0x6400, 0x65FF)) {
        v = 0x6400;
    } else if (In(v, 0x6600, 0x66FF)) {
        v = 0x6900;
    } else if (In(v, 0x6700, 0x68FF)) {
        v = 0x6B00;
    }
    // 5. Command not allowed; 0x6983 (blocked) is kept.
    if (v == 0x6981) {
        v = 0x6283;
    } else if (v == 0x6986) {
        v = 0x6A82;
    } else if (In(v, 0x6900, 0x69FF) && v != 0x6983) {
        v = 0x6900;
    }
    // 6. Wrong parameters.
    if (In(v, 0x6A00, 0x6A81) || In(v, 0x6A85, 0x6A87) || In(v, 0x6A8B, 0x6AFF)) {
        v = 0x6B00;
    } else if (v == 0x6A83 || v == 0x6A88) {
        v = 0x6A82;
    } else if (v == 0x6A84) {
        v = 0x6400;
    } else if (v == 0x6A8A) {
        v = 0x6A89;
    }
    // 7.
    if (In(v, 0x6C00, 0x6EFF)) {
        v = 0x6B00;
    } else if (In(v, 0x6F00, 0x6FFF)) {
        v = 0x6F00;
    }
    return v;
}

// Any value outside kNamed becomes 0xFFFF and is thrown as such. Examples are 0x6B05, and the 0
// that GetStatusWord returns for a short answer.
std::uint16_t DecideStatusWord(std::uint16_t normalised) {
    static constexpr std::array<std::uint16_t, 15> kNamed{0x9000, 0x6200, 0x6281, 0x6282, 0x6283,
                                                          0x6286, 0x6300, 0x6400, 0x6900, 0x6983,
                                                          0x6A82, 0x6A84, 0x6A89, 0x6B00, 0x6F00};
    return std::find(kNamed.begin(), kNamed.end(), normalised) != kNamed.end() ? normalised : 0xFFFF;
}

IAppError::~IAppError() = default;

// The second-to-last byte is the high byte, so an answer ending 90 00 gives 0x9000. An answer
// shorter than two bytes gives 0, which is then rejected.
std::uint16_t IAppError::GetStatusWord(const Bytes& answer) const {
    if (answer.size() < 2) {
        return 0;
    }
    return static_cast<std::uint16_t>((answer[answer.size() - 2] << 8) | answer[answer.size() - 1]);
}

// Returns 0 only on success; every other outcome throws CSCardException with the decided code, so
// callers rely on the throw rather than the return value.
std::uint16_t IAppError::CheckStatusWord(std::uint16_t sw) const {
    const std::uint16_t code = DecideStatusWord(NormaliseStatusWord(PreMap(sw)));
    if (code == 0x9000) {
        return 0;
    }
    throw CSCardException(code, kUnit, Line::StatusWord);
}

// Only 0x6B00 is changed; the resulting 0x6A84 is later folded to 0x6400 by step 6.
std::uint16_t CErrorTolvar::PreMap(std::uint16_t sw) const {
    return sw == 0x6B00 ? 0x6A84 : sw;
}

std::uint16_t CErrorZant::PreMap(std::uint16_t sw) const {
    return ApplyRows(kZantRows, sw);
}

std::uint16_t CErrorOlm::GetStatusWord(const Bytes& answer) const {
    if (answer.size() < 2) {
        return 0;
    }
    return static_cast<std::uint16_t>((answer[answer.size() - 1] << 8) | answer[answer.size() - 2]);
}

std::uint16_t CErrorJava::PreMap(std::uint16_t sw) const {
    return ApplyRows(kJavaRows, sw);
}

std::uint16_t CErrorGost::PreMap(std::uint16_t sw) const {
    // Only the low byte survives for 6Dxx and 6Exx. A low byte without a row, such as 0x6E99
    // becoming 0x0099, passes normalisation unchanged and ends as 0xFFFF.
    if ((sw >> 8) == 0x6D || (sw >> 8) == 0x6E) {
        sw &= 0x00FF;
    }
    return ApplyRows(kGostRows, sw);
}

std::uint16_t CErrorDataStore::PreMap(std::uint16_t sw) const {
    return ApplyRows(kDataStoreRows, sw);
}

}  // namespace libapdu
