// The flash-controller API reading a token whose answers the fuzzer spoils: descriptors, string
// descriptors and the hex ids in them, INQUIRY, sense data, HID input and status reports, the
// information pages, the capacity page, the partition table and the interface answers.
// Input: [variant: family, device type, chip, interface in bits 0-3, interface switch 0x10, user without
// administrator rights 0x20][descriptors spoiled when its low two bits are set] then a stream of
// decisions, one per answer the token gives (see spoil()).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "phi/phi_api.h"
#include "phi/state.h"
#include "platform/machine_view/sim_host.h"
#include "platform/machine_view/token_link.h"
#include "sim/firmware/virtual_token.h"

namespace {

using vivev::fuzz::FuzzInput;
using vivev::fuzz::spoil;
namespace psim = vivev::platform::sim;
namespace vsim = vivev::sim;

// The machine describes a token afresh (its whole device tree and registry) whenever the token's
// generation changes, and that costs many times what the reads do. Each input re-plugs the token, but
// an input that leaves the descriptors whole shows the machine the same generation every time, so the
// description made from whole descriptors is kept. An input that spoils them shows a generation never
// seen before, and the input after it a change again: every input meets the machine as a fresh plug
// would.
class SpoilingLink final : public psim::ITokenLink {
public:
    SpoilingLink(vsim::VirtualToken& token, FuzzInput& in) : real_(token), in_(in) {}
    // The fuzzer's stream is replaced for every input; the link reads whichever is current.

    // Called after the token was plugged in for a new input.
    void startInput(bool spoilDescriptors) {
        spoilDescriptors_ = spoilDescriptors;
        base_ = real_.generation();
    }

    bool attached() override { return real_.attached(); }
    std::uint32_t generation() override { return shown(real_.generation()); }
    psim::TokenSnapshot snapshot() override {
        auto s = real_.snapshot();
        s.generation = shown(s.generation);
        if (spoilDescriptors_) {
            spoil(s.deviceDescriptor, in_);
            spoil(s.configurationDescriptor, in_);
        }
        return s;
    }
    vsim::ByteResult stringDescriptor(std::uint8_t index, std::uint16_t language) override {
        auto r = real_.stringDescriptor(index, language);
        if (!spoil(r.bytes, in_)) {
            r.status = vsim::IoStatus::BadRequest;
        }
        return r;
    }
    vsim::ScsiResult scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                          std::span<const std::uint8_t> out, std::uint32_t inLength) override {
        auto r = real_.scsi(unit, cdb, out, inLength);
        if (!spoil(r.data, in_)) {
            r.io = vsim::IoStatus::NoDevice;
        }
        if (r.data.size() > inLength) {
            r.data.resize(inLength);  // a host never hands back more than the buffer it gave
        }
        spoil(r.sense, in_);
        if ((in_.byte() & 0x0F) == 1) {
            r.status = in_.byte();
        }
        return r;
    }
    vsim::IoStatus hidWrite(std::span<const std::uint8_t> report) override { return real_.hidWrite(report); }
    vsim::ByteResult hidRead() override {
        auto r = real_.hidRead();
        if (!spoil(r.bytes, in_)) {
            r.status = vsim::IoStatus::NoDevice;
        }
        return r;
    }

private:
    std::uint32_t shown(std::uint32_t generation) const {
        // Only the fresh plug of whole descriptors is shown alike; anything else (spoiled descriptors,
        // a re-enumeration during the input) shows the real generation, which only grows, in a range
        // the fresh plug never shows.
        return !spoilDescriptors_ && generation == base_ ? 1 : (generation | 0x80000000U);
    }

    psim::LocalTokenLink real_;
    FuzzInput& in_;
    bool spoilDescriptors_ = false;
    std::uint32_t base_ = 0;
};

}  // namespace

namespace {

// Building a token and its sparse backing file for every input would cost far more than the reads;
// one token per variant serves the whole run, re-plugged before each input so it starts afresh.
struct Rig {
    explicit Rig(std::uint8_t variant)
        : token(model(variant)),
          link(std::make_shared<SpoilingLink>(token, in)),
          machine(machineFor(variant)) {
        token.setSleeper([](std::chrono::milliseconds) {});
        machine.addToken(link);
    }
    // A user without administrator rights on a system that tells users apart finds the token through
    // the hub tree and the registry, and talks to it over HID reports.
    static psim::MachineConfig machineFor(std::uint8_t variant) {
        psim::MachineConfig config;
        if ((variant & 0x20) != 0) {
            config.system.osVersion = {10, 0, 19045};
            config.system.administrator = false;
        }
        return config;
    }
    static vsim::TokenModel model(std::uint8_t variant) {
        vsim::TokenModel m;
        m.flashSectors = 262144;
        m.cdSectors = 32768;
        m.family = (variant & 1) != 0 ? vsim::Family::Older : vsim::Family::New;
        m.deviceType = (variant & 2) != 0 ? 27 : 21;
        if ((variant & 4) != 0) {
            m.chipId = 0x2232;
        }
        if ((variant & 8) != 0) {
            m.defaultInterface = vsim::UsbInterface::Ccid;
        }
        return m;
    }
    FuzzInput in{{}};
    vsim::VirtualToken token;
    std::shared_ptr<SpoilingLink> link;
    psim::SimHost machine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<Rig> rigs[64];
    const std::uint8_t variant = size > 0 ? data[0] : 0;
    auto& rig = rigs[variant & 0x2F];
    if (!rig) {
        rig = std::make_unique<Rig>(variant);
    }
    rig->in = FuzzInput({data, size});
    rig->in.byte();
    rig->token.clearFaults();
    if (rig->token.attached()) {
        rig->token.unplug();
    }
    rig->token.replug();
    rig->link->startInput((rig->in.byte() & 3) == 3);

    vivev::phi::phiResetState();
    vivev::phi::phiSetHost(rig->machine.host());
    std::uint32_t version = 0;
    Phi_InitAPI(&version);
    std::vector<PhiTokenEntry> entries(PHI_MAX_TOKENS);
    for (auto& e : entries) {
        e.size = PHI_TOKEN_ENTRY_SIZE;
    }
    std::uint32_t count = PHI_MAX_TOKENS;
    if (Phi_ListTokens(entries.data(), &count, nullptr, nullptr, 0) == 0) {
        for (std::uint32_t i = 0; i < count && i < PHI_MAX_TOKENS; ++i) {
            const auto& e = entries[i];
            if (e.letterCount == 0 || e.letterCount > 8) {
                continue;
            }
            const char letter = e.letters[0];
            PhiDeviceInfo info{};
            info.size = PHI_DEVICE_INFO_SIZE;
            Phi_GetDeviceInfo(letter, &info);
            PhiVidPid ids{};
            Phi_GetDeviceVIDPID(letter, &ids, PHI_VIDPID_SIZE);
            std::uint8_t current = 0, defaultInterface = 0;
            Phi_GetInterfaceType(letter, &current, &defaultInterface);
            if ((variant & 0x10) != 0) {
                std::uint8_t already = 0;
                Phi_SwitchInterface(
                    letter, current == PHI_INTERFACE_HID ? PHI_INTERFACE_CCID : PHI_INTERFACE_HID, &already);
            }
        }
    }
    Phi_CloseAPI();
    vivev::phi::phiClearHost();
    vivev::phi::phiResetState();
    return 0;
}
