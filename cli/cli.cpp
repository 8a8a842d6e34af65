#include "cli/cli.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <utf8.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "device/phi_exception.h"
#include "device/phi_token.h"
#include "device/string_table.h"
#include "platform/error.h"
#include "smartcard/admin_check.h"
#include "ui/logic/cd_logic.h"
#include "ui/logic/label_encoding.h"
#include "ui/logic/main_window_logic.h"
#include "vivev_version.h"

namespace vivev::cli {
namespace {

using device::CPhiException;
using device::CPhiToken;
using nlohmann::json;

constexpr const char* kExitCodes =
    "Exit codes: 0 done, 1 the device failed, 2 bad arguments or file, 3 no such token, 4 cancelled,\n"
    "5 wrong administrator PIN, 6 PIN blocked, 7 administrator check refused, 8 verification differs.";

std::string Text(std::uint32_t id) {
    return device::LoadString(id);
}

void Fail(std::uint32_t id, const std::string& detail = {}) {
    std::cerr << "vivev: " << Text(id);
    if (!detail.empty()) {
        std::cerr << " (" << detail << ")";
    }
    std::cerr << "\n";
}

using LockScope = device::PhiTokenLockScope;

struct Listed {
    device::TokenDriveEntry letters;
    PhiDeviceInfo info{};
    std::uint32_t current = 0;
    std::uint32_t defaultIface = 0;
    std::uint32_t vid = 0;
    std::uint32_t pid = 0;
};

std::string Field(const char* p, std::size_t n) {
    return std::string(p, strnlen(p, n));
}

std::vector<Listed> ListTokens() {
    std::vector<device::TokenDriveEntry> entries;
    CPhiToken::StGetTokenDrives({}, entries);
    std::vector<Listed> out;
    for (const auto& e : entries) {
        Listed l;
        l.letters = e;
        CPhiToken token(e.deviceLetter, e.vivevLetter, e.cdLetter);
        token.GetInfo(l.info);
        token.GetInterface(l.current, l.defaultIface);
        std::tie(l.vid, l.pid) = token.GetVidPid();
        out.push_back(l);
    }
    return out;
}

// "E", "e", "E:" or "E:\" -> 'E'.
std::optional<char> ParseDrive(const std::string& s) {
    if (s.empty() || s.size() > 3 || !std::isalpha(static_cast<unsigned char>(s[0])) ||
        (s.size() > 1 && s[1] != ':') || (s.size() > 2 && s[2] != '\\' && s[2] != '/')) {
        return std::nullopt;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

const Listed* FindToken(const std::vector<Listed>& tokens, char letter) {
    for (const auto& t : tokens) {
        if (letter != 0 && (t.letters.deviceLetter == letter || t.letters.vivevLetter == letter ||
                            t.letters.cdLetter == letter)) {
            return &t;
        }
    }
    return nullptr;
}

json Letter(char c) {
    return c == 0 ? json(nullptr) : json(std::string(1, c));
}

std::string Hex4(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

json TokenJson(const Listed& t, bool full) {
    json j = {{"device", Letter(t.letters.deviceLetter)},
              {"flash", Letter(t.letters.vivevLetter)},
              {"cd", Letter(t.letters.cdLetter)},
              {"serial", Field(t.info.serialText, sizeof t.info.serialText)},
              {"manufacturer", Field(t.info.manufacturerText, sizeof t.info.manufacturerText)},
              {"firmware", Field(t.info.firmwareText, sizeof t.info.firmwareText)},
              {"interface", t.current == 1 ? "CCID" : "HID"},
              {"vid", Hex4(t.vid)},
              {"pid", Hex4(t.pid)}};
    if (full) {
        j["defaultInterface"] = t.defaultIface == 1 ? "CCID" : "HID";
        // The sizes exactly as the device page shows them.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&t.info);
        const auto rows = ui::DeviceInfoRows({raw, sizeof t.info}, t.current, t.vid, t.pid);
        j["cdSizeMiB"] = std::stoul(rows[ui::kCdSizeRow].value);
        j["flashSizeMiB"] = std::stoul(rows[ui::kFlashSizeRow].value);
        // A copy: the record is packed, and json would bind a reference to the unaligned field.
        const auto deviceType = t.info.deviceType;
        j["deviceType"] = deviceType;
        j["identity"] = Field(t.info.identityText, sizeof t.info.identityText);
        j["cdWriteProtected"] = t.info.cdWriteProtected != 0;
    }
    return j;
}

// Yes only from a person at a terminal (or --yes): a script never destroys data by accident.
bool Confirm(const std::string& question, bool yes) {
    if (yes) {
        return true;
    }
    if (!::isatty(STDIN_FILENO)) {
        std::cerr << "vivev: " << question << "\nvivev: not confirmed (no terminal; pass --yes)\n";
        return false;
    }
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" || answer == "да";
}

std::optional<std::u16string> ReadPin(bool fromStdin) {
    std::string line;
    if (fromStdin) {
        if (!std::getline(std::cin, line)) {
            return std::nullopt;
        }
    } else {
        if (!::isatty(STDIN_FILENO)) {
            std::cerr << "vivev: no terminal to ask for the PIN (use --pin-stdin)\n";
            return std::nullopt;
        }
        std::cerr << Text(device::IDS_UI_PIN_PROMPT) << " " << std::flush;
        termios old{};
        ::tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        const bool got = static_cast<bool>(std::getline(std::cin, line));
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << "\n";
        if (!got) {
            return std::nullopt;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    try {
        return utf8::utf8to16(line);
    } catch (const utf8::exception&) {
        std::cerr << "vivev: the PIN is not valid UTF-8\n";
        return std::nullopt;
    }
}

int AdminCheck(IReaderSource& readers, ui::CdOperation op, bool pinStdin) {
    const auto outcome = RunAdminCheck(readers, [&] { return ReadPin(pinStdin); });
    if (outcome == AdminCheckOutcome::Ok) {
        return kOk;
    }
    if (auto id = ui::AdminOutcomeMessage(outcome, op)) {
        Fail(*id);
    }
    switch (outcome) {
        case AdminCheckOutcome::Cancelled:
            return kCancelled;
        case AdminCheckOutcome::WrongPin:
            return kWrongPin;
        case AdminCheckOutcome::Blocked:
            return kPinBlocked;
        default:
            return kAdminRefused;
    }
}

// Progress with rate and remaining time, on a terminal only.
class Progress {
public:
    Progress(std::string what, std::uint64_t total)
        : what_(std::move(what)),
          total_(total),
          tty_(::isatty(STDERR_FILENO) != 0),
          start_(std::chrono::steady_clock::now()) {}
    void update(std::uint64_t done) {
        if (!tty_ || total_ == 0) {
            return;
        }
        // A line ten times a second is plenty for the eye, and costs the transfer nothing.
        const auto now = std::chrono::steady_clock::now();
        if (done < total_ && printed_ && now - lastPrint_ < std::chrono::milliseconds(100)) {
            return;
        }
        printed_ = true;
        lastPrint_ = now;
        const double s = std::chrono::duration<double>(now - start_).count();
        const double rate = s > 0 ? done / s : 0;
        const int pct = static_cast<int>(done * 100 / total_);
        const int width = 30;
        const int filled = pct * width / 100;
        const double eta = rate > 0 ? (total_ - done) / rate : 0;
        std::fprintf(stderr, "\r%s [%-*s] %3d%% %6.1f MiB/s ETA %3.0fs", what_.c_str(), width,
                     std::string(static_cast<std::size_t>(filled), '#').c_str(), pct, rate / 1048576.0, eta);
        std::fflush(stderr);
    }
    void end() {
        if (tty_ && total_ != 0) {
            std::fprintf(stderr, "\n");
        }
    }

private:
    std::string what_;
    std::uint64_t total_;
    bool tty_;
    std::chrono::steady_clock::time_point start_;
    bool printed_ = false;
    std::chrono::steady_clock::time_point lastPrint_;
};

// Reads the CD-ROM partition back through the drive and compares it with the image.
int Verify(platform::Host& host, char cdLetter, const std::string& file, std::uint64_t size) {
    namespace pf = vivev::platform;
    pf::Handle h = pf::kInvalidHandle;
    const std::string path = std::string("\\\\.\\") + cdLetter + ":";
    if (host.drives.open(path, pf::access::kGenericRead | pf::access::kGenericWrite,
                         pf::share::kRead | pf::share::kWrite, pf::open_flags::kNormal,
                         h) != pf::err::kSuccess) {
        std::cerr << "vivev: cannot open " << cdLetter << ": to verify\n";
        return kFailed;
    }
    std::ifstream in(file, std::ios::binary);
    Progress progress("verify", size);
    std::vector<std::uint8_t> want(ui::kIsoChunkBytes), got(ui::kIsoChunkBytes);
    int rc = kOk;
    for (std::uint64_t offset = 0; offset < size && rc == kOk; offset += ui::kIsoChunkBytes) {
        const auto bytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(ui::kIsoChunkBytes, size - offset));
        const auto blocks = static_cast<std::uint16_t>((bytes + ui::kCdBlockBytes - 1) / ui::kCdBlockBytes);
        const auto lba = static_cast<std::uint32_t>(offset / ui::kCdBlockBytes);
        std::uint8_t cdb[10] = {0x28,
                                0,
                                static_cast<std::uint8_t>(lba >> 24),
                                static_cast<std::uint8_t>(lba >> 16),
                                static_cast<std::uint8_t>(lba >> 8),
                                static_cast<std::uint8_t>(lba),
                                0,
                                static_cast<std::uint8_t>(blocks >> 8),
                                static_cast<std::uint8_t>(blocks),
                                0};
        std::uint8_t sense[32] = {};
        pf::ScsiRequest req;
        req.cdb = cdb;
        req.direction = pf::ScsiDirection::In;
        req.data = std::span(got.data(), std::size_t{blocks} * ui::kCdBlockBytes);
        req.sense = sense;
        pf::ScsiResult res;
        in.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(bytes));
        if (host.drives.scsiPassThrough(h, req, res) != pf::err::kSuccess ||
            res.scsiStatus != pf::kScsiStatusGood) {
            std::cerr << "vivev: reading the CD-ROM partition failed at block " << lba << "\n";
            rc = kFailed;
        } else if (!in || std::memcmp(want.data(), got.data(), bytes) != 0) {
            std::cerr << "vivev: the CD-ROM partition differs from the image in blocks " << lba << ".."
                      << lba + blocks - 1 << "\n";
            rc = kVerifyFailed;
        }
        progress.update(offset + bytes);
    }
    progress.end();
    host.drives.close(h);
    return rc;
}

int WriteIso(platform::Host& host, IReaderSource& readers, const Listed& t, const std::string& file,
             bool verify, bool pinStdin) {
    if (int rc = AdminCheck(readers, ui::CdOperation::LoadIso, pinStdin); rc != kOk) {
        return rc;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        Fail(device::IDS_FILE_OPEN_READ_ERROR, file);
        return kUsage;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    CPhiToken token(t.letters.cdLetter, 0, t.letters.cdLetter);
    PhiDeviceInfo info{};
    token.GetInfo(info);
    if (!ui::IsoFitsCd(size, info.cdSize)) {
        std::cerr << "vivev: File size too large for CD.\n";
        return kUsage;
    }
    const ui::IsoChunkPlan plan(size);
    std::vector<std::uint8_t> buf(ui::kIsoChunkBytes);
    Progress progress("write ", size);
    try {
        for (std::uint64_t i = 0; i < plan.chunkCount(); ++i) {
            const auto c = plan.chunk(i);
            std::fill(buf.begin(), buf.end(), 0);
            in.read(reinterpret_cast<char*>(buf.data()), c.byteCount);
            if (static_cast<std::uint32_t>(in.gcount()) != c.byteCount) {
                progress.end();
                Fail(device::IDS_ISO_READ_ERROR, file);
                return kUsage;
            }
            token.WriteBlockCDROM(c.startBlock, c.blockCount, buf.data());
            progress.update(c.fileOffset + c.byteCount);
        }
        progress.end();
    } catch (const CPhiException& e) {
        progress.end();
        Fail(device::IDS_CD_WRITE_BLOCK_ERROR, Text(device::ResultMessageId(e.code)));
        return kFailed;
    }
    try {
        token.SetDevice_CD_MediaChanged();
    } catch (const CPhiException& e) {
        Fail(device::IDS_MEDIA_CHANGED_ERROR, Text(device::ResultMessageId(e.code)));
        return kFailed;
    }
    if (verify) {
        if (int rc = Verify(host, t.letters.cdLetter, file, size); rc != kOk) {
            return rc;
        }
    }
    std::cout << Text(device::IDS_SUCCESS) << "\n";
    return kOk;
}

}  // namespace

int Run(int argc, char** argv, platform::Host& host, IReaderSource& readers) {
    CLI::App app{"Tessora Vivev tokens: list, information, formatting, CD-ROM image and size, USB interface"};
    app.footer(kExitCodes);
    app.set_version_flag("--version", std::string("vivev ") + kVersion);
    app.require_subcommand(1);
    bool asJson = false;
    app.add_flag("--json", asJson, "JSON output (list, info)");

    auto* list = app.add_subcommand("list", "the plugged tokens");
    list->add_flag("--json", asJson, "JSON output");
    std::string drive;
    auto* info = app.add_subcommand("info", "properties of a token (default: the first)");
    info->add_option("DRIVE", drive, "any drive letter of the token");
    info->add_flag("--json", asJson, "JSON output");

    std::string label;
    bool yes = false;
    auto* format = app.add_subcommand("format", "format the flash partition (destroys its data)");
    format->add_option("DRIVE", drive, "the flash partition's letter")->required();
    format->add_option("--label", label, "volume label, up to 11 characters of code page 866");
    format->add_flag("--yes,-y", yes, "do not ask for confirmation");

    std::string file;
    bool verify = false, pinStdin = false;
    auto* writeIso = app.add_subcommand("write-iso", "write an ISO image into the CD-ROM partition");
    writeIso->add_option("DRIVE", drive, "the CD-ROM partition's letter")->required();
    writeIso->add_option("FILE", file, "ISO image")->required();
    writeIso->add_flag("--verify", verify, "read the partition back and compare");
    writeIso->add_flag("--pin-stdin", pinStdin, "read the administrator PIN from standard input");

    std::int32_t mib = 0;
    auto* resize =
        app.add_subcommand("resize-cd", "change the CD-ROM partition's size (reformats the flash)");
    resize->add_option("DRIVE", drive, "the CD-ROM partition's letter")->required();
    resize->add_option("MIB", mib, "new size in MiB, a multiple of 128 from 128 to 8192")
        ->required()
        ->check(CLI::Range(ui::kCdSizeMinMiB, ui::kCdSizeMaxMiB));
    resize->add_flag("--pin-stdin", pinStdin, "read the administrator PIN from standard input");
    resize->add_flag("--yes,-y", yes, "do not ask for confirmation");

    std::string setDefault, switchTo;
    bool wait = false;
    auto* iface = app.add_subcommand("interface", "show, set or switch the smart card's USB interface");
    iface->add_option("DRIVE", drive, "any drive letter of the token")->required();
    iface->add_option("--set-default", setDefault, "interface after power-up")
        ->check(CLI::IsMember({"hid", "ccid"}));
    auto* sw = iface->add_option("--switch", switchTo, "switch now (the token re-attaches)")
                   ->check(CLI::IsMember({"hid", "ccid"}));
    iface->add_flag("--wait", wait, "wait until the token is back on the new interface")->needs(sw);

    auto* readersCmd = app.add_subcommand("readers", "the smart-card readers of the PC/SC service");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? kOk : kUsage;
    }

    if (readersCmd->parsed()) {
        try {
            for (const auto& r : readers.ListReaders()) {
                std::cout << utf8::utf16to8(r.name) << (r.cardPresent ? "  (card present)" : "  (empty)")
                          << "\n";
            }
        } catch (const std::exception&) {
            Fail(device::IDS_NO_SMARTCARD_SERVICE);
            return kAdminRefused;
        }
        return kOk;
    }

    std::optional<char> letter;
    if (!drive.empty()) {
        letter = ParseDrive(drive);
        if (!letter) {
            std::cerr << "vivev: '" << drive << "' is not a drive letter\n";
            return kUsage;
        }
    }

    try {
        CPhiToken::StInitialize();
    } catch (const CPhiException&) {
        Fail(device::IDS_API_INIT_ERROR);
        return kFailed;
    }
    std::vector<Listed> tokens;
    try {
        tokens = ListTokens();
    } catch (const CPhiException& e) {
        Fail(device::IDS_DEVICE_SEARCH_ERROR, Text(device::ResultMessageId(e.code)));
        CPhiToken::StClose();
        return kFailed;
    }
    struct SessionEnd {
        ~SessionEnd() {
            try {
                CPhiToken::StClose();
            } catch (...) {
            }
        }
    } sessionEnd;

    if (list->parsed()) {
        if (asJson) {
            json j = {{"tokens", json::array()}};
            for (const auto& t : tokens) {
                j["tokens"].push_back(TokenJson(t, false));
            }
            std::cout << j.dump(2) << "\n";
            return kOk;
        }
        if (tokens.empty()) {
            std::cout << Text(device::IDS_NO_DEVICE) << "\n";
            return kOk;
        }
        for (const auto& t : tokens) {
            std::cout << ui::ComboLineText(
                             {t.letters.deviceLetter, t.letters.vivevLetter, t.letters.cdLetter})
                      << "  " << Field(t.info.serialText, sizeof t.info.serialText) << "\n";
        }
        return kOk;
    }

    const Listed* token = nullptr;
    if (letter) {
        token = FindToken(tokens, *letter);
    } else if (!tokens.empty()) {
        token = &tokens.front();
    }
    if (token == nullptr) {
        Fail(device::IDS_NO_DEVICE, letter ? std::string("no token has drive ") + *letter + ":" : "");
        return kNoDevice;
    }

    if (info->parsed()) {
        // Read from the PIN's description on the card, so asking spends no try. Absent when the
        // card cannot be told apart (no service, no card, several cards).
        const AdminPinTries tries = ReadAdminPinTries(readers);
        const bool haveTries = tries.outcome == AdminCheckOutcome::Ok;
        if (asJson) {
            json j = TokenJson(*token, true);
            j["adminPinTriesLeft"] = haveTries ? json(tries.left) : json(nullptr);
            j["adminPinTriesMax"] = haveTries ? json(tries.max) : json(nullptr);
            std::cout << j.dump(2) << "\n";
            return kOk;
        }
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&token->info);
        for (const auto& row :
             ui::DeviceInfoRows({raw, sizeof token->info}, token->current, token->vid, token->pid)) {
            std::cout << row.label << " " << row.value << "\n";
        }
        if (haveTries) {
            std::cout << Text(device::IDS_UI_ADMIN_TRIES) << " " << tries.left << "/" << tries.max << "\n";
        }
        return kOk;
    }

    if (format->parsed()) {
        if (token->letters.vivevLetter != *letter) {
            std::cerr << "vivev: " << *letter << ": is not a flash partition\n";
            return kUsage;
        }
        std::u16string label16;
        try {
            label16 = utf8::utf8to16(label);
        } catch (const utf8::exception&) {
            Fail(device::IDS_LABEL_NOT_ENCODABLE);
            return kUsage;
        }
        const auto encoded = ui::EncodeLabelCp866(label16);
        if (!encoded.ok()) {
            Fail(device::IDS_LABEL_NOT_ENCODABLE);
            return kUsage;
        }
        if (!Confirm(Text(device::IDS_FORMAT_WARNING), yes)) {
            return kCancelled;
        }
        std::vector<char> buffer(ui::kLabelBufferBytes, 0);
        std::copy(encoded.bytes.begin(), encoded.bytes.end(), buffer.begin());
        try {
            CPhiToken t(*letter, *letter, 0);
            const LockScope lock(t);
            t.FormatVivevPartition(buffer.data(), static_cast<std::uint32_t>(encoded.bytes.size()));
        } catch (const CPhiException& e) {
            Fail(device::IDS_FORMAT_ERROR, Text(device::ResultMessageId(e.code)));
            return kFailed;
        } catch (const std::exception& e) {
            Fail(device::IDS_FORMAT_ERROR, e.what());
            return kFailed;
        }
        std::cout << Text(device::IDS_SUCCESS) << "\n";
        return kOk;
    }

    if (writeIso->parsed() || resize->parsed()) {
        if (token->letters.cdLetter != *letter) {
            std::cerr << "vivev: " << *letter << ": is not a CD-ROM partition\n";
            return kUsage;
        }
        if (writeIso->parsed()) {
            return WriteIso(host, readers, *token, file, verify, pinStdin);
        }
        if (mib % ui::kCdSizeStepMiB != 0) {
            std::cerr << "vivev: the size must be a multiple of " << ui::kCdSizeStepMiB << " MiB\n";
            return kUsage;
        }
        if (!Confirm(Text(device::IDS_FORMAT_WARNING), yes)) {
            return kCancelled;
        }
        if (int rc = AdminCheck(readers, ui::CdOperation::ResizeCd, pinStdin); rc != kOk) {
            return rc;
        }
        try {
            CPhiToken t(*letter, 0, *letter);
            const LockScope lock(t);
            t.ResizeCDPartition(ui::CdSizeMiBToSectors(mib));
        } catch (const CPhiException& e) {
            Fail(device::IDS_CD_RESIZE_ERROR, Text(device::ResultMessageId(e.code)));
            return kFailed;
        } catch (const std::exception& e) {
            Fail(device::IDS_CD_RESIZE_ERROR, e.what());
            return kFailed;
        }
        std::cout << Text(device::IDS_SUCCESS_REPLUG) << "\n";
        return kOk;
    }

    if (iface->parsed()) {
        CPhiToken t(token->letters.deviceLetter, token->letters.vivevLetter, token->letters.cdLetter);
        try {
            if (!setDefault.empty()) {
                t.SetDefaultInterface(setDefault == "ccid" ? 1 : 0);
            }
            if (!switchTo.empty()) {
                const std::uint8_t target = switchTo == "ccid" ? 1 : 0;
                t.SwitchInterface(target);
                if (wait) {
                    // The token re-attaches; look for it again for a bounded time.
                    bool back = false;
                    for (int i = 0; i < 50 && !back; ++i) {
                        ::usleep(200 * 1000);
                        try {
                            for (const auto& again : ListTokens()) {
                                if (Field(again.info.serialText, sizeof again.info.serialText) ==
                                        Field(token->info.serialText, sizeof token->info.serialText) &&
                                    again.current == target) {
                                    back = true;
                                }
                            }
                        } catch (const CPhiException&) {
                        }
                    }
                    if (!back) {
                        std::cerr << "vivev: the token did not come back on " << switchTo << "\n";
                        return kFailed;
                    }
                }
            }
            std::uint32_t current = 0, def = 0;
            CPhiToken again(token->letters.deviceLetter, token->letters.vivevLetter, token->letters.cdLetter);
            if (switchTo.empty() || wait) {
                again.GetInterface(current, def);
                std::cout << "current " << (current == 1 ? "CCID" : "HID") << ", default "
                          << (def == 1 ? "CCID" : "HID") << "\n";
            } else {
                std::cout << "switching to " << switchTo << "\n";
            }
        } catch (const CPhiException& e) {
            Fail(device::ResultMessageId(e.code));
            return kFailed;
        }
        return kOk;
    }
    return kUsage;
}

}  // namespace vivev::cli
