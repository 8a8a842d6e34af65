#pragma once
// The window program's parts on a simulated machine in this process: virtual tokens behind the
// simulated host, each token's card in a virtual reader named after it, the real wrapper and the
// real administrator check. What vivev-gui-sim.exe and the window tests run on.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine_view/sim_host.h"
#include "platform/win32/win32_host.h"
#include "sim/card/virtual_card.h"
#include "sim/firmware/virtual_token.h"
#include "tests/unit/smartcard_login/virtual_readers.h"
#include "ui/logic/phi_shell_device.h"
#include "ui/logic/reader_admin_check.h"
#include "ui/logic/shell_context.h"

namespace vivev::win32_testing {

class SimSession {
public:
    // `objectsSuffix` keeps this session's named locks apart from any other run's.
    explicit SimSession(const std::string& objectsSuffix);
    ~SimSession();

    // A token small enough to format and write quickly: 512 MiB of flash, an 8 MiB CD-ROM unit;
    // its card holds the default PINs.
    sim::VirtualToken& AddToken(const std::string& serial = "TV0000000042");

    sim::VirtualToken& token(std::size_t i) { return *tokens_.at(i); }
    sim::VirtualCard& card(std::size_t i) { return *cards_.at(i); }
    platform::sim::SimHost& host() { return host_; }
    ui::ShellContext& context() { return context_; }

    // Reads `count` 2048-byte blocks of token 0's CD-ROM unit, straight from the token.
    std::vector<std::uint8_t> ReadCd(std::uint32_t block, std::uint16_t count);

    static constexpr std::uint32_t kMiB = 2048;  // sectors

private:
    platform::win32::Win32NamedObjects namedObjects_;
    platform::sim::SimHost host_;
    std::vector<std::unique_ptr<sim::VirtualToken>> tokens_;
    std::vector<std::unique_ptr<sim::VirtualCard>> cards_;
    login_testing::VirtualReaders readers_;
    ui::ReaderAdminCheck adminCheck_{&readers_};
    ui::CPhiShellDevice device_;
    ui::StdImageFiles files_;
    ui::ShellContext context_;
};

// A picture of what the screen shows of `window` (with what lies over it), saved as PNG.
bool SaveWindowPicture(HWND window, const std::filesystem::path& file);

// Lets the window draw itself and the display catch up.
void PumpFor(DWORD milliseconds);

}  // namespace vivev::win32_testing
