#pragma once
// A simulated machine built from attached tokens: every port of platform::Host, derived from the
// tokens' own descriptions, with device I/O forwarded to them. Configurable for tests: OS version,
// administrator or not, extra drives, volumes held open by another program, a virtual clock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/machine_view/sim_system.h"
#include "platform/machine_view/token_link.h"
#include "platform/machine_view/virtual_clock.h"
#include "platform/machine_view/volume_reader.h"

namespace vivev::platform::sim {

enum class RootHubKind : std::uint8_t {
    Usb20,  // listed under Enum\USB\ROOT_HUB20
    Usb11,  // listed under Enum\USB\ROOT_HUB
};

// What starting the file manager on a drive does.
enum class FileManagerMode : std::uint8_t {
    Record,  // note the root in fileManagerLaunches() only (tests of the shell)
    Show,    // hand the token volume to MachineConfig::showVolume
};

// A token volume the file manager is asked to show.
struct ShownVolume {
    char letter = 0;
    bool cdrom = false;
    std::uint64_t deviceBytes = 0;
    ReadBytes read;  // the unit's bytes, through the token
};
using ShowVolume = std::function<ErrorCode(const ShownVolume&)>;

struct MachineConfig {
    // Initial state of the system port; change it later through SimHost::system().config().
    SystemConfig system;

    // The fixed system disk.
    char systemLetter = 'C';
    DiskSpace systemSpace{40ull << 30, 100ull << 30, 40ull << 30};
    std::u16string systemLabel = u"System";

    // An optical drive without a medium (0 = none).
    char plainCdLetter = 0;
    // A mapped network drive (0 = none).
    char networkLetter = 0;
    DiskSpace networkSpace{1ull << 30, 2ull << 30, 1ull << 30};
    std::u16string networkLabel = u"Share";

    // An unrelated keyboard on the first root-hub port: a USB device and a HID interface that are
    // not a token.
    bool keyboard = true;
    RootHubKind rootHub = RootHubKind::Usb20;
    std::uint8_t rootHubPorts = 8;

    // Letters for token units start here (CD-ROM units first, then disks, per token).
    char firstTokenLetter = 'E';

    FileManagerMode fileManager = FileManagerMode::Record;
    // Show mode: what shows a volume (the machine view itself knows no file manager).
    ShowVolume showVolume;
    // Record mode: starting the file manager fails.
    bool fileManagerFails = false;
};

struct TokenOptions {
    // Drive letter per logical unit number; 0 = that unit gets no letter. Empty: assigned.
    std::vector<char> letters;
    // Attach the token to an external hub on the last root-hub port instead of the root hub.
    bool behindExternalHub = false;
};

// Exclusive-access state of one volume, with counters for tests.
struct VolumeState {
    bool heldByOther = false;  // another program has files open: the lock fails
    bool refuseDismount = false;
    bool refuseUnlock = false;
    std::uint64_t lockedBy = 0;  // handle value holding the lock
    bool dismounted = false;
    std::uint32_t lockAttempts = 0;
    std::uint32_t dismountAttempts = 0;
    std::uint32_t unlockAttempts = 0;
};

class SimHost {
public:
    explicit SimHost(MachineConfig config = {});
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Attaches a token reached through `link`; returns its index.
    std::size_t addToken(std::shared_ptr<ITokenLink> link, TokenOptions options = {});
    // Attaches a token of this process; its delays run on this host's virtual clock.
    std::size_t addToken(vivev::sim::VirtualToken& token, TokenOptions options = {});
    std::size_t tokenCount() const;

    Host& host();
    VirtualClock& clock();
    SimSystem& system();
    // Changes take effect at the next port call.
    MachineConfig& config();

    // Drive letter per logical unit number of a token as the host presents it now (0 = none);
    // empty while the token is not attached.
    std::vector<char> lettersOf(std::size_t token);

    VolumeState& volume(char letter);
    // Another program opens files on the volume; it closes them after releaseAfterMs of virtual
    // time, or only when releaseVolume is called.
    void holdVolume(char letter, std::optional<std::uint32_t> releaseAfterMs = std::nullopt);
    void releaseVolume(char letter);

    // Roots the file manager was started on (in either FileManagerMode).
    const std::vector<std::u16string>& fileManagerLaunches() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vivev::platform::sim
