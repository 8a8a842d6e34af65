#include "ui/logic/phi_shell_device.h"

#include <cstring>

#include "device/phi_token.h"

namespace vivev::ui {
namespace {

using device::CPhiException;
using device::CPhiToken;

using LockScope = device::PhiTokenLockScope;

// One token for every block of an image: making a token opens its named lock objects, which cost
// as much as writing a 64 KiB run.
class CdImageWriter final : public ICdImageWriter {
public:
    explicit CdImageWriter(char cdLetter) : token_(cdLetter, 0, cdLetter), lock_(token_) {}
    void WriteBlocks(std::uint32_t startBlock, std::uint32_t blockCount, const std::uint8_t* data) override {
        token_.WriteBlockCDROM(startBlock, blockCount, data);
    }

private:
    CPhiToken token_;
    // The device lock is held from opening to the last block, as format and resize hold it and as
    // vivev write-iso does: a format or resize by another program between two blocks would leave a
    // torn image that both programs report as written.
    const LockScope lock_;
};

}  // namespace

void CPhiShellDevice::Initialize() {
    CPhiToken::StInitialize();
}

void CPhiShellDevice::Close() {
    CPhiToken::StClose();
}

std::vector<TokenLetters> CPhiShellDevice::ListTokenDrives() {
    std::vector<device::TokenDriveEntry> entries;
    CPhiToken::StGetTokenDrives({}, entries);
    std::vector<TokenLetters> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back({e.deviceLetter, e.vivevLetter, e.cdLetter});
    }
    return out;
}

void CPhiShellDevice::ReadFacts(TokenFacts& facts) {
    CPhiToken token(facts.letters.device, facts.letters.flash, facts.letters.cd);
    token.info = {};
    token.GetInfo(token.info);
    static_assert(sizeof(token.info) == kDeviceInfoBytes);
    std::memcpy(facts.info.data(), &token.info, kDeviceInfoBytes);
    token.GetInterface(token.currentInterface, token.defaultInterface);
    facts.currentInterface = token.currentInterface;
    facts.defaultInterface = token.defaultInterface;
    const auto [vid, pid] = token.GetVidPid();
    facts.vid = vid;
    facts.pid = pid;
}

void CPhiShellDevice::FormatPartition(char flashLetter, std::span<const char> label,
                                      std::uint32_t labelLength) {
    CPhiToken token(flashLetter, flashLetter, 0);
    const LockScope lock(token);
    token.FormatVivevPartition(label.data(), labelLength);
}

void CPhiShellDevice::ResizeCd(char cdLetter, std::uint32_t sectors) {
    CPhiToken token(cdLetter, 0, cdLetter);
    const LockScope lock(token);
    token.ResizeCDPartition(sectors);
}

std::uint32_t CPhiShellDevice::CdCapacity(char cdLetter) {
    CPhiToken token(cdLetter, 0, cdLetter);
    token.info = {};
    token.GetInfo(token.info);
    return token.info.cdSize;
}

std::unique_ptr<ICdImageWriter> CPhiShellDevice::OpenCdWriter(char cdLetter) {
    return std::make_unique<CdImageWriter>(cdLetter);
}

void CPhiShellDevice::CdMediaChanged(char cdLetter) {
    CPhiToken token(cdLetter, 0, cdLetter);
    token.SetDevice_CD_MediaChanged();
}

}  // namespace vivev::ui
