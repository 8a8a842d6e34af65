#include "app/phi_shell_device.h"

#include <cstring>

#include "device/phi_token.h"

namespace vivev::app {
namespace {

using device::CPhiException;
using device::CPhiToken;

using LockScope = device::PhiTokenLockScope;

}  // namespace

void CPhiShellDevice::Initialize() {
    CPhiToken::StInitialize();
}

void CPhiShellDevice::Close() {
    CPhiToken::StClose();
}

std::vector<ui::TokenLetters> CPhiShellDevice::ListTokenDrives() {
    std::vector<device::TokenDriveEntry> entries;
    CPhiToken::StGetTokenDrives({}, entries);
    std::vector<ui::TokenLetters> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back({e.deviceLetter, e.vivevLetter, e.cdLetter});
    }
    return out;
}

void CPhiShellDevice::ReadFacts(ui::TokenFacts& facts) {
    CPhiToken token(facts.letters.device, facts.letters.flash, facts.letters.cd);
    token.info = {};
    token.GetInfo(token.info);
    static_assert(sizeof(token.info) == ui::kDeviceInfoBytes);
    std::memcpy(facts.info.data(), &token.info, ui::kDeviceInfoBytes);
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

void CPhiShellDevice::WriteCdBlocks(char cdLetter, std::uint32_t startBlock, std::uint32_t blockCount,
                                    const std::uint8_t* data) {
    CPhiToken token(cdLetter, 0, cdLetter);
    // Each block write holds the device lock, as format and resize do: the controller has one
    // command target, and a format or resize started by another program must not run in the middle
    // of a write. The lock is taken per call, not for the whole image, so that another program
    // waits for one 64 KiB write at most, never for the reading of a large file.
    const LockScope lock(token);
    token.WriteBlockCDROM(startBlock, blockCount, data);
}

void CPhiShellDevice::CdMediaChanged(char cdLetter) {
    CPhiToken token(cdLetter, 0, cdLetter);
    token.SetDevice_CD_MediaChanged();
}

}  // namespace vivev::app
