#pragma once
// The shell's device operations over the wrapper CPhiToken: long-lived facts for the device list,
// short-lived partition objects with their device lock for the changing operations.

#include "ui/logic/shell_ports.h"

namespace vivev::ui {

class CPhiShellDevice final : public IShellDevice {
public:
    void Initialize() override;
    void Close() override;
    std::vector<TokenLetters> ListTokenDrives() override;
    void ReadFacts(TokenFacts& token) override;
    void FormatPartition(char flashLetter, std::span<const char> label, std::uint32_t labelLength) override;
    void ResizeCd(char cdLetter, std::uint32_t sectors) override;
    std::uint32_t CdCapacity(char cdLetter) override;
    std::unique_ptr<ICdImageWriter> OpenCdWriter(char cdLetter) override;
    void CdMediaChanged(char cdLetter) override;
};

}  // namespace vivev::ui
