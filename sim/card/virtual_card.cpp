/*
 * Emulates a smart card with one application. An APDU enters through VirtualCard::transmit, is
 * parsed into a Command, and is dispatched by class and instruction to an Impl handler that
 * returns data plus a two-byte status word. Impl holds the session state (applet selected, current
 * DF and file, pending challenge, verified flags) and the three PINs. dropSession clears the
 * session on power changes, reset and every SELECT by name. When a state file is set, PIN values
 * and try counters are rewritten through WriteFileAtomically whenever they change. Each public
 * method takes Impl's mutex.
 */
#include "sim/card/virtual_card.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "crypto/crypto.h"
#include "sim/card/state_file.h"
#include "sim/card/whole_number.h"

namespace vivev::sim {

namespace {

// Status words the card answers with.
enum class Sw : std::uint16_t {
    Ok = 0x9000,
    EndOfFile = 0x6282,
    MemoryFailure = 0x6581,
    WrongLength = 0x6700,
    NoCurrentEf = 0x6986,
    SecurityNotSatisfied = 0x6982,
    Blocked = 0x6983,
    ConditionsNotSatisfied = 0x6985,
    FileNotFound = 0x6A82,
    WrongP1P2 = 0x6A86,
    RefNotFound = 0x6A88,
    WrongOffset = 0x6B00,
    InsNotSupported = 0x6D00,
    ClaNotSupported = 0x6E00,
    NoPreciseDiagnosis = 0x6F00,
};

// For example, two tries left give 63C2. validatePin keeps triesLeft at 15 or below, so it fits
// the low nibble.
constexpr std::uint16_t kWrongPinBase = 0x63C0;       // low nibble: tries left
// For example, a 128-byte answer with Le 10 gives 6C80, since answer() ORs in the low byte of the
// data size.
constexpr std::uint16_t kCorrectLengthBase = 0x6C00;  // low byte: the length the card has

enum class Cla : std::uint8_t { Iso = 0x00, Proprietary = 0x80 };

// The same INS byte is routed by class. Under class 80, 20 goes to the cryptogram check rather
// than VERIFY, and A4 is still SELECT. CE and 28 are only accepted under class 80.
enum class Ins : std::uint8_t {
    Select = 0xA4,
    ReadBinary = 0xB0,
    Verify = 0x20,
    GetChallenge = 0x84,
    VerifiedList = 0xCE,  // class 80
    Logout = 0x28,        // class 80
};

// P1 of SELECT. Any other P1 falls through to WrongP1P2.
enum class SelectMode : std::uint8_t { ByFid = 0x00, ByName = 0x04, PathFromMf = 0x08 };

// SELECT by name must match these bytes exactly; a longer or shorter name does not match.
constexpr std::array<std::uint8_t, 12> kTolvarAid = {0xA0, 0x00, 0x00, 0x01, 0x64, 0x47,
                                                     0x4C, 0x49, 0x4D, 0x4D, 0x00, 0x01};

// The information EF is reached as the path 3F00 / 3000 / C000.
constexpr std::uint16_t kMf = 0x3F00;
constexpr std::uint16_t kAppDf = 0x3000;
constexpr std::uint16_t kInfoEf = 0xC000;

constexpr std::size_t kChallengeSize = 8;
constexpr std::size_t kCryptogramSize = 16;
constexpr std::size_t kPinMaxLength = 16;
// Used when the config supplies no information file. All bytes are zero except the version byte.
constexpr std::size_t kDefaultInfoSize = 128;
constexpr std::size_t kInfoVersionOffset = 97;
constexpr std::uint8_t kInfoVersion = 0x05;  // above 3: an applet the host accepts
// load refuses a state file with any other version.
constexpr int kStateVersion = 1;

// FCP tags.
constexpr std::uint8_t kTagFcp = 0x62;
constexpr std::uint8_t kTagSize = 0x80;
constexpr std::uint8_t kTagDescriptor = 0x82;
constexpr std::uint8_t kTagFid = 0x83;
constexpr std::uint8_t kTagTries = 0x85;
constexpr std::uint8_t kTagLifeCycle = 0x8A;
constexpr std::uint8_t kTagFci = 0x6F;
constexpr std::uint8_t kTagAid = 0x84;

constexpr std::uint8_t kDescriptorDf = 0x38;
constexpr std::uint8_t kDescriptorEf = 0x01;
constexpr std::uint8_t kDescriptorPin = 0x0A;
constexpr std::uint8_t kLifeCycleOperational = 0x05;

enum class NodeKind { Df, Ef, Pin };

struct Node {
    // find compares whole paths. PIN objects sit directly under the MF, with their PinRef value as
    // file id.
    std::vector<std::uint16_t> path;  // from the MF, MF included
    NodeKind kind;
    PinRef pin = PinRef::Admin;  // for kind Pin
};

// The tree is fixed for the card's life. currentFile points into it, so it must not be resized
// after construction.
std::vector<Node> buildTree() {
    return {
        {{kMf}, NodeKind::Df},
        {{kMf, kAppDf}, NodeKind::Df},
        {{kMf, kAppDf, kInfoEf}, NodeKind::Ef},
        {{kMf, static_cast<std::uint16_t>(PinRef::Admin)}, NodeKind::Pin, PinRef::Admin},
        {{kMf, static_cast<std::uint16_t>(PinRef::First)}, NodeKind::Pin, PinRef::First},
        {{kMf, static_cast<std::uint16_t>(PinRef::Third)}, NodeKind::Pin, PinRef::Third},
    };
}

// This order is the index into Impl::pins and verifiedFlags and the order used when writing and
// reading the state file.
constexpr std::array<PinRef, 3> kPinRefs = {PinRef::Admin, PinRef::First, PinRef::Third};

const char* pinName(PinRef ref) {
    switch (ref) {
        case PinRef::Admin:
            return "admin";
        case PinRef::First:
            return "first";
        case PinRef::Third:
            return "third";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Checked at construction, on load and in setPin, so every stored PinState keeps these ranges. The
// cap of 15 lets counters fit the nibbles of FCP tag 85 and of 63Cx.
void validatePin(const PinState& pin, const char* what) {
    if (pin.triesMax < 1 || pin.triesMax > 15) {
        throw std::invalid_argument(std::string(what) + ": tries_max must be 1..15");
    }
    if (pin.triesLeft > pin.triesMax) {
        throw std::invalid_argument(std::string(what) + ": tries_left above tries_max");
    }
    if (pin.value.empty() || pin.value.size() > kPinMaxLength) {
        throw std::invalid_argument(std::string(what) + ": PIN must be 1..16 bytes");
    }
}

// Two lowercase digits per byte. For example, "12" becomes "3132".
std::string toHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

// Accepts either case. An odd length or any non-hex character gives nullopt, and an empty string
// gives an empty result.
std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]);
        int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

Bytes defaultInfoFile() {
    Bytes info(kDefaultInfoSize, 0x00);
    info[kInfoVersionOffset] = kInfoVersion;
    return info;
}

// The length is a single byte, so a value must stay under 256 bytes; the calls here pass at most
// five.
void appendTlv(Bytes& out, std::uint8_t tag, std::initializer_list<std::uint8_t> value) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::uint8_t hi(std::uint16_t v) {
    return static_cast<std::uint8_t>(v >> 8);
}
std::uint8_t lo(std::uint16_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

// A parsed short command APDU (ISO/IEC 7816-3 cases 1 to 4). Extended lengths are not offered.
struct Command {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    std::span<const std::uint8_t> data;
    std::optional<std::size_t> ne;  // expected answer length, 256 for Le 00
};

// A 4-byte APDU is case 1 and 5 bytes is case 2 with Le; otherwise byte 4 is Lc and the total must
// be 5+Lc or 6+Lc. For example, 00 A4 04 00 0C, the 12 AID bytes and 00 make 18 bytes, which is
// 6+12, so ne is 256.
std::optional<Command> parse(std::span<const std::uint8_t> apdu) {
    if (apdu.size() < 4) {
        return std::nullopt;
    }
    Command c{apdu[0], apdu[1], apdu[2], apdu[3], {}, std::nullopt};
    auto le = [](std::uint8_t b) -> std::size_t { return b == 0 ? 256 : b; };
    if (apdu.size() == 4) {
        return c;
    }
    if (apdu.size() == 5) {
        c.ne = le(apdu[4]);
        return c;
    }
    std::size_t lc = apdu[4];
    // An Lc of 00 followed by more bytes would start an extended-length header, which this parser
    // refuses.
    if (lc == 0) {
        return std::nullopt;  // would be an extended length
    }
    if (apdu.size() == 5 + lc) {
        c.data = apdu.subspan(5, lc);
        return c;
    }
    if (apdu.size() == 6 + lc) {
        c.data = apdu.subspan(5, lc);
        c.ne = le(apdu[5 + lc]);
        return c;
    }
    // Any other length gives nullopt, and dispatch answers 6700.
    return std::nullopt;
}

// The high byte comes first, so 9000 becomes the bytes 90 00.
Bytes status(std::uint16_t sw) {
    return {hi(sw), lo(sw)};
}
Bytes status(Sw sw) {
    return status(static_cast<std::uint16_t>(sw));
}

// Data and 9000, or 6Cxx when the host asked for fewer bytes than the card has.
Bytes answer(Bytes data, const std::optional<std::size_t>& ne) {
    // Only the low byte of the size fits in 6Cxx; for example, 18 bytes asked for with Le 10 give
    // 6C12. Without ne, the data is returned in full.
    if (ne && data.size() > *ne) {
        return status(static_cast<std::uint16_t>(kCorrectLengthBase | (data.size() & 0xFF)));
    }
    auto sw = status(Sw::Ok);
    data.insert(data.end(), sw.begin(), sw.end());
    return data;
}

}  // namespace

// Each choice maps to a fixed byte string. The throw after the switch covers values outside the
// enumerators.
Bytes atrFor(AtrChoice choice) {
    switch (choice) {
        case AtrChoice::Record1:
            return {0x3B, 0x81, 0x1F, 0x00, 0xCC, 0x52};
        case AtrChoice::Record9:
            return {0x3B, 0xDC, 0x18, 0xFF, 0x81, 0x91, 0xFE, 0x1F, 0xC3, 0x80, 0x73,
                    0xC8, 0x21, 0x13, 0x66, 0x01, 0x06, 0x11, 0x59, 0x00, 0x01, 0x28};
        case AtrChoice::Record10:
            return {0x3B, 0xFC, 0x13, 0x00, 0xFF, 0x81, 0x31, 0xFE, 0x45, 0x80, 0x73,
                    0xC8, 0x21, 0x13, 0x66, 0x01, 0x06, 0x11, 0x59, 0x00, 0x01, 0x3A};
        case AtrChoice::Record11:
            return {0x3B, 0x6C, 0x00, 0xFF, 0x80, 0x73, 0xC8, 0x21,
                    0x13, 0x66, 0x01, 0x06, 0x11, 0x59, 0x00, 0x01};
        case AtrChoice::Record12:
            return {0x3B, 0xDC, 0x18, 0xFF, 0x81, 0x11, 0xFE, 0x80, 0x73, 0xC8,
                    0x21, 0x13, 0x66, 0x01, 0x06, 0x01, 0x30, 0x80, 0x01, 0x8D};
        case AtrChoice::Unknown:
            // Record 12 with other historical bytes and a matching check byte: a valid T=1 ATR of a card
            // that is not of the product line.
            return {0x3B, 0xDC, 0x18, 0xFF, 0x81, 0x11, 0xFE, 0x80, 0x73, 0xC8,
                    0x21, 0x13, 0x66, 0x01, 0x06, 0x01, 0x30, 0x80, 0x02, 0x8E};
    }
    throw std::invalid_argument("unknown ATR choice");
}

struct VirtualCard::Impl {
    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex;
    Bytes atr;
    Bytes info;
    std::optional<std::filesystem::path> stateFile;
    std::array<PinState, 3> pins;  // indexed like kPinRefs
    // Set by a right PIN or cryptogram. Cleared by dropSession, logout, setPin, and the start of
    // every new verification attempt on that PIN.
    std::array<bool, 3> verifiedFlags{};
    std::vector<Node> tree = buildTree();

    bool powered = true;  // in-process users need no power-on; vpcd sends its own
    bool appletSelected = false;
    std::vector<std::uint16_t> currentDf{kMf};
    // Points into tree. It is null after selecting a DF and after dropSession.
    const Node* currentFile = nullptr;  // EF or PIN object last selected
    // Filled by GET CHALLENGE and consumed by the next cryptogram check, whatever its outcome.
    std::optional<std::array<std::uint8_t, kChallengeSize>> challenge;

    static std::size_t index(PinRef ref) {
        // Position in kPinRefs; for example, PinRef::First gives 1.
        return static_cast<std::size_t>(std::find(kPinRefs.begin(), kPinRefs.end(), ref) - kPinRefs.begin());
    }
    // Turns a P2 or data byte into a PinRef. Bytes that are not a known reference give nullopt.
    static std::optional<PinRef> refFromByte(std::uint8_t b) {
        for (auto r : kPinRefs) {
            if (static_cast<std::uint8_t>(r) == b)
                return r;
        }
        return std::nullopt;
    }

    // Clears everything a host session has built up but keeps the PINs and their counters.
    void dropSession() {
        appletSelected = false;
        currentDf = {kMf};
        currentFile = nullptr;
        challenge.reset();
        verifiedFlags = {};
    }

    // State file ------------------------------------------------------------------------------------

    std::string serialise() const {
        // Produces {"version":1,"pins":{"admin":{...},"first":{...},"third":{...}}}, each holding
        // value_hex, tries_max and tries_left, indented by two. load reads the same layout.
        nlohmann::json j;
        j["version"] = kStateVersion;
        for (auto r : kPinRefs) {
            const auto& p = pins[index(r)];
            j["pins"][pinName(r)] = {
                {"value_hex", toHex(p.value)}, {"tries_max", p.triesMax}, {"tries_left", p.triesLeft}};
        }
        return j.dump(2) + "\n";
    }

    // Without a state file, the counters live only in memory.
    void save() const {
        if (stateFile) {
            WriteFileAtomically(*stateFile, serialise());
        }
    }

    void load(const std::filesystem::path& path) {
        std::ifstream in(path);
        if (!in) {
            throw CardStateError("cannot read card state " + path.string());
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            auto j = nlohmann::json::parse(text.str());
            // Any version other than kStateVersion is refused, including one wholeNumber cannot
            // read.
            if (wholeNumber<int>(j.at("version")) != kStateVersion) {
                throw CardStateError("card state " + path.string() + ": unsupported version");
            }
            for (auto r : kPinRefs) {
                const auto& e = j.at("pins").at(pinName(r));
                auto value = fromHex(e.at("value_hex").get<std::string>());
                if (!value) {
                    throw CardStateError("card state " + path.string() + ": bad value_hex of " + pinName(r));
                }
                const auto triesMax = wholeNumber<std::uint8_t>(e.at("tries_max"));
                const auto triesLeft = wholeNumber<std::uint8_t>(e.at("tries_left"));
                // An empty result from wholeNumber means the counter could not be read as a
                // std::uint8_t.
                if (!triesMax || !triesLeft) {
                    throw CardStateError("card state " + path.string() + ": bad counter of " + pinName(r));
                }
                PinState p{*value, *triesMax, *triesLeft};
                // validatePin throws std::invalid_argument, which the catch below turns into
                // CardStateError.
                validatePin(p, pinName(r));
                pins[index(r)] = p;
            }
        } catch (const CardStateError&) {
            // The card's own errors pass through unchanged. JSON parse, missing-key and type
            // errors are wrapped with the file name.
            throw;
        } catch (const std::exception& e) {
            throw CardStateError("card state " + path.string() + ": " + e.what());
        }
    }

    // Commands --------------------------------------------------------------------------------------

    const Node* find(const std::vector<std::uint16_t>& path) const {
        for (const auto& n : tree) {
            if (n.path == path)
                return &n;
        }
        return nullptr;
    }

    // Builds 62 L followed by the kind-specific TLVs and a closing 8A 01 05. For the MF, 82 01 38,
    // 83 02 3F 00 and 8A 01 05 come to 10 bytes, giving 62 0A in front.
    Bytes fcp(const Node& n) const {
        Bytes v;
        std::uint16_t fid = n.path.back();
        switch (n.kind) {
            case NodeKind::Df:
                appendTlv(v, kTagDescriptor, {kDescriptorDf});
                appendTlv(v, kTagFid, {hi(fid), lo(fid)});
                break;
            case NodeKind::Ef: {
                // The constructor limits info to 0x7FFF bytes, so the size fits 16 bits.
                auto size = static_cast<std::uint16_t>(info.size());
                appendTlv(v, kTagSize, {hi(size), lo(size)});
                appendTlv(v, kTagDescriptor, {kDescriptorEf});
                appendTlv(v, kTagFid, {hi(fid), lo(fid)});
                break;
            }
            case NodeKind::Pin: {
                // For example, 2 of 3 tries left give the last byte 0x23.
                const auto& p = pins[index(n.pin)];
                appendTlv(v, kTagDescriptor, {kDescriptorPin});
                appendTlv(v, kTagFid, {hi(fid), lo(fid)});
                // Byte 4: tries left in the high nibble, the maximum in the low one.
                appendTlv(v, kTagTries,
                          {0x00, 0x00, 0x00, static_cast<std::uint8_t>(n.pin),
                           static_cast<std::uint8_t>((p.triesLeft << 4) | (p.triesMax & 0x0F))});
                break;
            }
        }
        appendTlv(v, kTagLifeCycle, {kLifeCycleOperational});
        Bytes out{kTagFcp, static_cast<std::uint8_t>(v.size())};
        out.insert(out.end(), v.begin(), v.end());
        return out;
    }

    Bytes select(const Command& c) {
        // P2 only has to be 00, 04 or 0C. Whether an FCI or FCP is returned depends on Le, not on
        // P2.
        if (c.p2 != 0x00 && c.p2 != 0x04 && c.p2 != 0x0C) {
            return status(Sw::WrongP1P2);
        }
        auto mode = static_cast<SelectMode>(c.p1);
        if (mode == SelectMode::ByName) {
            if (c.data.empty())
                return status(Sw::WrongLength);
            if (!std::equal(c.data.begin(), c.data.end(), kTolvarAid.begin(), kTolvarAid.end())) {
                // Another application (not on this card): the Tolvar applet is no longer selected.
                dropSession();
                return status(Sw::FileNotFound);
            }
            // Selecting the applet again also clears every verified PIN and any pending challenge.
            dropSession();
            appletSelected = true;
            Bytes fci{kTagFci, static_cast<std::uint8_t>(2 + kTolvarAid.size()), kTagAid,
                      static_cast<std::uint8_t>(kTolvarAid.size())};
            fci.insert(fci.end(), kTolvarAid.begin(), kTolvarAid.end());
            // The FCI is 6F 0E 84 0C plus the 12 AID bytes, 16 bytes in all, and is returned only
            // when Le is present.
            return c.ne ? answer(fci, c.ne) : status(Sw::Ok);
        }
        // Selection by file id or by path requires the applet to be selected first.
        if (!appletSelected)
            return status(Sw::ConditionsNotSatisfied);
        if (c.data.size() % 2 != 0)
            return status(Sw::WrongLength);
        std::vector<std::uint16_t> ids;
        for (std::size_t i = 0; i < c.data.size(); i += 2) {
            // Each pair of bytes forms one file id, high byte first; 30 00 C0 00 gives 3000 and
            // C000.
            ids.push_back(static_cast<std::uint16_t>((c.data[i] << 8) | c.data[i + 1]));
        }
        std::vector<std::uint16_t> path;
        if (mode == SelectMode::PathFromMf) {
            if (ids.empty())
                return status(Sw::WrongLength);
            // A path may start with or without 3F00; for example, 3000 C000 becomes 3F00 3000
            // C000.
            if (ids.front() != kMf)
                path.push_back(kMf);
            path.insert(path.end(), ids.begin(), ids.end());
        } else if (mode == SelectMode::ByFid) {
            if (ids.size() > 1)
                return status(Sw::WrongLength);
            // A file id is relative to the current DF. From 3F00/3000, C000 finds the EF, but 3000
            // looks for 3F00/3000/3000 and gives 6A82.
            if (ids.empty() || ids[0] == kMf) {
                path = {kMf};
            } else {
                path = currentDf;
                path.push_back(ids[0]);
            }
        } else {
            return status(Sw::WrongP1P2);
        }
        const Node* n = find(path);
        if (n == nullptr)
            return status(Sw::FileNotFound);
        // A DF becomes the current DF. An EF or PIN object makes its parent the current DF and
        // becomes currentFile.
        if (n->kind == NodeKind::Df) {
            currentDf = n->path;
            currentFile = nullptr;
        } else {
            currentDf.assign(n->path.begin(), n->path.end() - 1);
            currentFile = n;
        }
        // The answer carries the FCP whenever the host leaves room for it.
        return c.ne ? answer(fcp(*n), c.ne) : status(Sw::Ok);
    }

    Bytes readBinary(const Command& c) {
        if (!appletSelected)
            return status(Sw::ConditionsNotSatisfied);
        // READ BINARY needs Le and no data.
        if (!c.data.empty() || !c.ne)
            return status(Sw::WrongLength);
        if (c.p1 & 0x80)
            return status(Sw::WrongP1P2);  // short EF identifiers are not offered
        if (currentFile == nullptr || currentFile->kind != NodeKind::Ef)
            return status(Sw::NoCurrentEf);
        // P1 bit 7 is rejected above, so the offset has 15 bits, which matches the 0x7FFF limit on
        // info.
        std::size_t offset = (static_cast<std::size_t>(c.p1) << 8) | c.p2;
        if (offset >= info.size())
            return status(Sw::WrongOffset);
        // For example, 128 bytes with P1P2 0078 and Le 10 give offset 120 and n 8. That is fewer
        // than asked, so the status is 6282.
        std::size_t n = std::min(*c.ne, info.size() - offset);
        Bytes out(info.begin() + static_cast<std::ptrdiff_t>(offset),
                  info.begin() + static_cast<std::ptrdiff_t>(offset + n));
        auto sw = status(n < *c.ne ? Sw::EndOfFile : Sw::Ok);
        out.insert(out.end(), sw.begin(), sw.end());
        return out;
    }

    // The PIN a VERIFY-like command addresses: P2 names it, or P2 00 takes the selected PIN object.
    std::optional<PinRef> targetPin(const Command& c) const {
        if (c.p2 != 0)
            return refFromByte(c.p2);
        if (currentFile != nullptr && currentFile->kind == NodeKind::Pin)
            return currentFile->pin;
        return std::nullopt;
    }

    // The counter drops before the write. A failed write returns 6581 and leaves the lower count
    // in memory.
    Bytes wrongPin(PinState& p) {
        std::uint8_t before = p.triesLeft;
        // Callers return 6983 when the count is zero, so before is at least 1 here.
        p.triesLeft = static_cast<std::uint8_t>(before - 1);
        try {
            save();
        } catch (const CardStateError&) {
            // A try that cannot be recorded must not be granted for free: refuse as a memory failure and
            // keep the counter down in memory.
            return status(Sw::MemoryFailure);
        }
        return status(static_cast<std::uint16_t>(kWrongPinBase | p.triesLeft));
    }

    // The file is written only when the counter actually changes, so repeated right PINs cause no
    // writes.
    Bytes rightPin(PinRef ref) {
        auto& p = pins[index(ref)];
        verifiedFlags[index(ref)] = true;
        if (p.triesLeft != p.triesMax) {
            p.triesLeft = p.triesMax;
            try {
                save();
            } catch (const CardStateError&) {
                // The PIN was right; the file keeps the lower counter until the next successful write.
            }
        }
        return status(Sw::Ok);
    }

    Bytes verify(const Command& c) {
        if (!appletSelected)
            return status(Sw::ConditionsNotSatisfied);
        if (c.p1 != 0x00)
            return status(Sw::WrongP1P2);
        if (c.ne)
            return status(Sw::WrongLength);
        // P2 names the PIN, or P2 00 uses a selected PIN object; without either, the answer is
        // 6A88.
        auto ref = targetPin(c);
        if (!ref)
            return status(Sw::RefNotFound);
        auto& p = pins[index(*ref)];
        // A VERIFY without data costs no try and leaves the verified flag as it is.
        if (c.data.empty()) {
            // Status query: verified, or the tries left.
            if (verifiedFlags[index(*ref)])
                return status(Sw::Ok);
            if (p.triesLeft == 0)
                return status(Sw::Blocked);
            return status(static_cast<std::uint16_t>(kWrongPinBase | p.triesLeft));
        }
        if (p.triesLeft == 0)
            return status(Sw::Blocked);
        // The flag is cleared before comparing, so a wrong PIN undoes an earlier verification of
        // the same PIN.
        verifiedFlags[index(*ref)] = false;
        // Lengths are compared first because EqualConstantTime is given a single length for both
        // buffers.
        bool match = c.data.size() == p.value.size() &&
                     vivev::crypto::EqualConstantTime(c.data.data(), p.value.data(), c.data.size());
        return match ? rightPin(*ref) : wrongPin(p);
    }

    Bytes getChallenge(const Command& c) {
        if (c.p1 != 0 || c.p2 != 0)
            return status(Sw::WrongP1P2);
        if (!c.data.empty() || !c.ne)
            return status(Sw::WrongLength);
        // Only Le 08 or Le 00 is served. Le 04, for example, gets 6C08 so the host can retry with
        // the right length.
        if (*c.ne != kChallengeSize && *c.ne != 256) {
            return status(static_cast<std::uint16_t>(kCorrectLengthBase | kChallengeSize));
        }
        std::array<std::uint8_t, kChallengeSize> r{};
        if (!vivev::crypto::RandomBytes(r))
            return status(Sw::NoPreciseDiagnosis);
        // A new challenge replaces any earlier one that was never used.
        challenge = r;
        return answer(Bytes(r.begin(), r.end()), c.ne);
    }

    // The host's cryptogram: 3DES-CBC (two keys from SHA-1 of the PIN, zero IV) over the card challenge
    // followed by eight host bytes. The card decrypts and compares the first block with its challenge.
    bool cryptogramMatches(const std::string& pin, std::span<const std::uint8_t> cryptogram,
                           const std::array<std::uint8_t, kChallengeSize>& expected) const {
        crypto::Sha1Digest digest{};
        const std::array<std::uint8_t, crypto::kDesBlockLength> iv{};
        std::array<std::uint8_t, kCryptogramSize> plain{};
        // Checked in order: length, then digest, then decryption. The first failure stops the rest
        // and leaves ok false.
        const bool ok =
            cryptogram.size() == kCryptogramSize &&
            crypto::Sha1(std::span(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()), digest) &&
            crypto::TwoKeyTripleDesCbc(
                crypto::Direction::Decrypt,
                std::span<const std::uint8_t, crypto::kTwoKeyLength>(digest.data(), crypto::kTwoKeyLength),
                iv, cryptogram, plain);
        // The digest is key material derived from the PIN, so it is wiped whether or not the steps
        // succeeded.
        crypto::Wipe(digest.data(), digest.size());
        return ok && crypto::EqualConstantTime(plain.data(), expected.data(), kChallengeSize);
    }

    Bytes checkCryptogram(const Command& c) {
        if (!appletSelected)
            return status(Sw::ConditionsNotSatisfied);
        if (c.p1 != 0x00)
            return status(Sw::WrongP1P2);
        // Exactly 16 bytes of cryptogram and no Le are required.
        if (c.data.size() != kCryptogramSize || c.ne)
            return status(Sw::WrongLength);
        auto ref = targetPin(c);
        if (!ref)
            return status(Sw::RefNotFound);
        auto& p = pins[index(*ref)];
        // A blocked PIN is refused before the challenge is consumed, so the pending challenge
        // survives this refusal.
        if (p.triesLeft == 0)
            return status(Sw::Blocked);
        // A challenge answers one cryptogram only, so a recorded exchange cannot be replayed.
        auto expected = challenge;
        challenge.reset();
        if (!expected)
            return status(Sw::ConditionsNotSatisfied);
        // As in verify, a failed cryptogram leaves the PIN unverified.
        verifiedFlags[index(*ref)] = false;
        return cryptogramMatches(p.value, c.data, *expected) ? rightPin(*ref) : wrongPin(p);
    }

    Bytes verifiedList(const Command& c) {
        if (!appletSelected)
            return status(Sw::ConditionsNotSatisfied);
        if (c.p1 != 0 || c.p2 != 0)
            return status(Sw::WrongP1P2);
        if (!c.data.empty())
            return status(Sw::WrongLength);
        // Three bytes per verified PIN: its directory and, last, its reference.
        Bytes out;
        for (auto r : kPinRefs) {
            if (verifiedFlags[index(r)]) {
                out.insert(out.end(), {hi(kMf), lo(kMf), static_cast<std::uint8_t>(r)});
            }
        }
        // Without Le the list is sent whole; three PINs give at most nine bytes. With no PIN
        // verified, the answer is just 9000.
        return answer(out, c.ne.value_or(256));
    }

    Bytes logout(const Command& c) {
        if (!appletSelected)
            return status(Sw::ConditionsNotSatisfied);
        if (c.p1 != 0 || c.p2 != 0)
            return status(Sw::WrongP1P2);
        // Exactly four data bytes are required, even though only the last one is read.
        if (c.data.size() != 4 || c.ne)
            return status(Sw::WrongLength);
        // The last data byte names the PIN; any other value logs every PIN out.
        if (auto ref = refFromByte(c.data[3])) {
            verifiedFlags[index(*ref)] = false;
        } else {
            verifiedFlags = {};
        }
        return status(Sw::Ok);
    }

    Bytes dispatch(std::span<const std::uint8_t> apdu) {
        auto parsed = parse(apdu);
        // An APDU that does not parse gets 6700 before its class or instruction is looked at.
        if (!parsed)
            return status(Sw::WrongLength);
        const Command& c = *parsed;
        auto cla = static_cast<Cla>(c.cla);
        auto ins = static_cast<Ins>(c.ins);
        if (cla == Cla::Iso) {
            switch (ins) {
                case Ins::Select:
                    return select(c);
                case Ins::ReadBinary:
                    return readBinary(c);
                case Ins::Verify:
                    return verify(c);
                case Ins::GetChallenge:
                    return getChallenge(c);
                default:
                    return status(Sw::InsNotSupported);
            }
        }
        if (cla == Cla::Proprietary) {
            switch (ins) {
                case Ins::Select:
                    return select(c);
                case Ins::Verify:
                    return checkCryptogram(c);
                case Ins::VerifiedList:
                    return verifiedList(c);
                case Ins::Logout:
                    return logout(c);
                default:
                    return status(Sw::InsNotSupported);
            }
        }
        // Any class other than 00 or 80 gets 6E00.
        return status(Sw::ClaNotSupported);
    }
};

// The config PINs are validated and stored first. An existing state file then overrides them, or a
// new file is written from them.
VirtualCard::VirtualCard(VirtualCardConfig config) : impl(std::make_unique<Impl>()) {
    impl->atr = atrFor(config.atr);
    impl->info = config.infoFile.empty() ? defaultInfoFile() : std::move(config.infoFile);
    // This limit keeps offsets within P1P2's 15 bits and the size within FCP tag 80.
    if (impl->info.size() > 0x7FFF) {
        throw std::invalid_argument("information file too large");
    }
    validatePin(config.admin, "admin PIN");
    validatePin(config.first, "first PIN");
    validatePin(config.third, "third PIN");
    impl->pins[Impl::index(PinRef::Admin)] = config.admin;
    impl->pins[Impl::index(PinRef::First)] = config.first;
    impl->pins[Impl::index(PinRef::Third)] = config.third;
    impl->stateFile = std::move(config.stateFile);
    if (impl->stateFile) {
        std::error_code ec;
        // If the existence check itself fails, ec is set and the result is false, so the card
        // tries to create the file.
        if (std::filesystem::exists(*impl->stateFile, ec)) {
            impl->load(*impl->stateFile);
        } else {
            // Once written, the file holds the PINs for later runs, which ignore the config PINs.
            impl->save();
        }
    }
}

VirtualCard::~VirtualCard() = default;

Bytes VirtualCard::atr() const {
    std::lock_guard lock(impl->mutex);
    return impl->atr;
}

// Has the same effect as reset: a fresh session with the card powered.
void VirtualCard::powerOn() {
    std::lock_guard lock(impl->mutex);
    impl->dropSession();
    impl->powered = true;
}

// Until powerOn or reset, transmit answers 6F00 to every APDU.
void VirtualCard::powerOff() {
    std::lock_guard lock(impl->mutex);
    impl->dropSession();
    impl->powered = false;
}

void VirtualCard::reset() {
    std::lock_guard lock(impl->mutex);
    impl->dropSession();
    impl->powered = true;
}

bool VirtualCard::powered() const {
    std::lock_guard lock(impl->mutex);
    return impl->powered;
}

Bytes VirtualCard::transmit(std::span<const std::uint8_t> apdu) {
    std::lock_guard lock(impl->mutex);
    if (!impl->powered) {
        return status(Sw::NoPreciseDiagnosis);
    }
    return impl->dispatch(apdu);
}

PinState VirtualCard::pin(PinRef ref) const {
    std::lock_guard lock(impl->mutex);
    return impl->pins[Impl::index(ref)];
}

void VirtualCard::setPin(PinRef ref, const PinState& state) {
    // Validated before locking, so an invalid state throws without touching the card.
    validatePin(state, pinName(ref));
    std::lock_guard lock(impl->mutex);
    auto& p = impl->pins[Impl::index(ref)];
    auto before = p;
    p = state;
    impl->verifiedFlags[Impl::index(ref)] = false;
    // If the write fails, the old PIN state is restored and the error rethrown. The verified flag
    // stays cleared either way.
    try {
        impl->save();
    } catch (...) {
        p = before;
        throw;
    }
}

bool VirtualCard::verified(PinRef ref) const {
    std::lock_guard lock(impl->mutex);
    return impl->verifiedFlags[Impl::index(ref)];
}

}  // namespace vivev::sim
