#pragma once
// Handles and error codes of the ports. A port reports failure the way the operating-system
// call it stands for does: a numeric error code (0 = success) and, for opens, the invalid handle.

#include <cstdint>

namespace vivev::platform {

using ErrorCode = std::uint32_t;

// The Windows error numbers the core compares against or passes on as results.
namespace err {
inline constexpr ErrorCode kSuccess = 0;
inline constexpr ErrorCode kInvalidFunction = 1;
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kPathNotFound = 3;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kInvalidHandle = 6;
inline constexpr ErrorCode kNotEnoughMemory = 8;
inline constexpr ErrorCode kInvalidAccess = 12;
inline constexpr ErrorCode kInvalidData = 13;
inline constexpr ErrorCode kInvalidDrive = 15;
inline constexpr ErrorCode kNotReady = 21;
inline constexpr ErrorCode kCrc = 23;
inline constexpr ErrorCode kBadLength = 24;
inline constexpr ErrorCode kGenFailure = 31;
inline constexpr ErrorCode kSharingViolation = 32;
inline constexpr ErrorCode kLockViolation = 33;
inline constexpr ErrorCode kNotSupported = 50;
inline constexpr ErrorCode kInvalidParameter = 87;
inline constexpr ErrorCode kSemTimeout = 121;
inline constexpr ErrorCode kInsufficientBuffer = 122;
inline constexpr ErrorCode kInvalidName = 123;
inline constexpr ErrorCode kNotLocked = 158;
inline constexpr ErrorCode kMoreData = 234;
inline constexpr ErrorCode kNoMoreItems = 259;
inline constexpr ErrorCode kUnrecognizedVolume = 1005;
inline constexpr ErrorCode kKeyDeleted = 1018;
inline constexpr ErrorCode kServiceRequestTimeout = 1053;
inline constexpr ErrorCode kIoDevice = 1117;
inline constexpr ErrorCode kDeviceNotConnected = 1167;
inline constexpr ErrorCode kTimeout = 1460;
inline constexpr ErrorCode kUnsupportedType = 1630;
inline constexpr ErrorCode kRpcInvalidTimeout = 1709;
inline constexpr ErrorCode kCantAccessFile = 1920;
}  // namespace err

// An opaque handle issued by one port and valid only with that port. Value 0 is the invalid handle.
struct Handle {
    std::uint64_t value = 0;

    constexpr bool valid() const { return value != 0; }
    friend constexpr bool operator==(Handle, Handle) = default;
};

inline constexpr Handle kInvalidHandle{};

// Access, share and flag words of an open, with the values of the call they stand for.
namespace access {
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kGenericExecute = 0x20000000u;
inline constexpr std::uint32_t kGenericAll = 0x10000000u;
inline constexpr std::uint32_t kMaximumAllowed = 0x02000000u;
}  // namespace access

namespace share {
inline constexpr std::uint32_t kRead = 0x1;
inline constexpr std::uint32_t kWrite = 0x2;
}  // namespace share

namespace open_flags {
inline constexpr std::uint32_t kNormal = 0x80;
inline constexpr std::uint32_t kNoBuffering = 0x20000000u;
}  // namespace open_flags

}  // namespace vivev::platform
