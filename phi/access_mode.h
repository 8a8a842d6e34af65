// How vendor commands reach the current device.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vivev::phi {

enum class AccessMode : std::uint8_t {
    NoTarget = 0,     // nothing chosen yet: every command fails with transport result 1
    DriveLetter = 1,  // SCSI pass-through on the drive's volume path, opened per command
    OpenHandle = 2,   // SCSI pass-through on a handle that the caller opened
    HidLegacy = 3,    // reports on the vendor HID interface, older kind of device
    Reserved = 4,     // every command fails with transport result 1
    Hid = 5,          // reports on the vendor HID interface
    None = 255,       // HID discovery found a device of unknown kind
};

constexpr bool isHidMode(AccessMode mode) {
    return mode == AccessMode::HidLegacy || mode == AccessMode::Hid;
}

// A set of access modes, one bit per mode value below 8 (None is bit 7).
class ModeSet {
public:
    constexpr ModeSet() = default;
    constexpr ModeSet(std::initializer_list<AccessMode> modes) {
        for (auto m : modes) {
            bits_ |= bit(m);
        }
    }
    constexpr bool contains(AccessMode mode) const { return (bits_ & bit(mode)) != 0; }
    constexpr ModeSet without(AccessMode mode) const {
        ModeSet s = *this;
        s.bits_ &= static_cast<std::uint8_t>(~bit(mode));
        return s;
    }

private:
    static constexpr std::uint8_t bit(AccessMode mode) {
        const auto v = static_cast<std::uint8_t>(mode);
        return static_cast<std::uint8_t>(v < 7 ? 1u << v : 1u << 7);
    }
    std::uint8_t bits_ = 0;
};

// The modes in which a device is reachable at all.
inline constexpr ModeSet kAllDeviceModes{AccessMode::DriveLetter, AccessMode::OpenHandle,
                                         AccessMode::HidLegacy, AccessMode::Reserved, AccessMode::Hid};
// Pass-through modes (Reserved included: commands there fail in the transport).
inline constexpr ModeSet kPassThroughModes{AccessMode::DriveLetter, AccessMode::OpenHandle,
                                           AccessMode::Reserved};

}  // namespace vivev::phi
