/*
 * Wraps the Win32 drive and volume calls behind the drives port: drive enumeration and type,
 * opening a device by path, buffered SCSI pass-through, the storage device number, and the volume
 * lock, dismount and unlock controls. Every device control goes through the local Control helper,
 * which turns a failed DeviceIoControl into the thread's last error. open hands out a port handle
 * that the other calls convert back to a native handle; close skips a handle that is not valid.
 */
#include <windows.h>
// windows.h first: the control-code headers use its types.
#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win32/win32_host.h"
#include "platform/win32/win32_text.h"

namespace vivev::platform::win32 {

namespace {

// Sense bytes reserved after the request record; also the SenseInfoLength told to the driver and
// the cap on what is copied back.
constexpr std::size_t kSenseRoom = 32;

// The buffered pass-through request: the request record, room for sense data, then the data.
// The 32-bit program's 80-byte request is 88 bytes here: the data-buffer offset field is a
// pointer-sized integer, which moves everything after it.
struct PassThroughHead {
    SCSI_PASS_THROUGH spt;
    UCHAR sense[kSenseRoom];
};
// These asserts pin the layout the offsets below are computed from, so a build with different
// packing fails to compile instead of sending wrong offsets to the driver.
static_assert(sizeof(SCSI_PASS_THROUGH) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 36);
static_assert(sizeof(PassThroughHead) == 88);
static_assert(offsetof(PassThroughHead, sense) == 56);

// storageDeviceNumber copies field by field, but the port record is still held to the system
// record's size.
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == sizeof(StorageDeviceNumber));

// Issues one synchronous control (no overlapped structure); a byte-count pointer is always passed
// because the call needs one when not overlapped, and callers that don't want the count get a
// local.
ErrorCode Control(Handle handle, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
                  DWORD* returned = nullptr) {
    DWORD ignored = 0;
    return DeviceIoControl(ToNative(handle), code, in, inLength, out, outLength,
                           returned ? returned : &ignored, nullptr)
               ? err::kSuccess
               : LastError();
}

}  // namespace

// Bit mask of present drive letters, bit 0 for A:.
std::uint32_t Win32Drives::logicalDrives() {
    return GetLogicalDrives();
}

// The system's drive-type value is cast straight through, so DriveType's enumerators must equal
// the Win32 values.
DriveType Win32Drives::driveType(std::string_view rootPath) {
    return static_cast<DriveType>(GetDriveTypeW(Wide(rootPath).c_str()));
}

// out is written even on failure, then holding the port form of INVALID_HANDLE_VALUE.
ErrorCode Win32Drives::open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                            std::uint32_t flags, Handle& out) {
    HANDLE h =
        CreateFileW(Wide(path).c_str(), desiredAccess, shareMode, nullptr, OPEN_EXISTING, flags, nullptr);
    out = ToPort(h);
    return h == INVALID_HANDLE_VALUE ? LastError() : err::kSuccess;
}

void Win32Drives::close(Handle handle) {
    if (handle.valid()) {
        CloseHandle(ToNative(handle));
    }
}

// Builds one contiguous buffer of head, sense room and data, sends it in and out through that same
// buffer, then copies status, sense and read data back. For a 512-byte read the buffer is 88 + 512
// = 600 bytes, sense sits at offset 56 and data at 88; if the driver reports 512 transferred, 512
// bytes are copied from offset 88 into request.data.
ErrorCode Win32Drives::scsiPassThrough(Handle handle, const ScsiRequest& request, ScsiResult& result) {
    result = {};
    if (request.cdb.empty() || request.cdb.size() > kMaxCdbLength || request.data.size() > 0xFFFFFFFFu - 80) {
        return err::kInvalidParameter;
    }
    // With no data phase nothing is sent or received even if request.data is non-empty, and the
    // buffer is just the 88-byte head.
    const std::size_t dataLength = request.direction == ScsiDirection::None ? 0 : request.data.size();
    std::vector<std::uint8_t> buffer(sizeof(PassThroughHead) + dataLength, 0);
    PassThroughHead head{};
    head.spt.Length = sizeof(SCSI_PASS_THROUGH);
    head.spt.CdbLength = static_cast<UCHAR>(request.cdb.size());
    head.spt.SenseInfoLength = kSenseRoom;
    head.spt.DataIn = request.direction == ScsiDirection::In    ? SCSI_IOCTL_DATA_IN
                      : request.direction == ScsiDirection::Out ? SCSI_IOCTL_DATA_OUT
                                                                : SCSI_IOCTL_DATA_UNSPECIFIED;
    head.spt.DataTransferLength = static_cast<ULONG>(dataLength);
    head.spt.TimeOutValue = request.timeoutSeconds;
    // Both offsets count from the start of the buffer, which is why the head is copied to its
    // front.
    head.spt.DataBufferOffset = sizeof(PassThroughHead);
    head.spt.SenseInfoOffset = offsetof(PassThroughHead, sense);
    std::copy(request.cdb.begin(), request.cdb.end(), head.spt.Cdb);
    std::memcpy(buffer.data(), &head, sizeof head);
    if (request.direction == ScsiDirection::Out) {
        std::copy(request.data.begin(), request.data.end(), buffer.begin() + sizeof head);
    }
    const auto length = static_cast<DWORD>(buffer.size());
    DWORD returned = 0;
    // Input and output are the same buffer with the same length, so the driver rewrites the head
    // in place.
    const ErrorCode e =
        Control(handle, IOCTL_SCSI_PASS_THROUGH, buffer.data(), length, buffer.data(), length, &returned);
    if (e != err::kSuccess) {
        return e;
    }
    // Re-read the head: the driver updates ScsiStatus, DataTransferLength and SenseInfoLength.
    std::memcpy(&head, buffer.data(), sizeof head);
    result.scsiStatus = head.spt.ScsiStatus;
    // Clamped to the data length so the copy below cannot read past the buffer or write past
    // request.data.
    result.transferred =
        std::min<std::uint32_t>(head.spt.DataTransferLength, static_cast<std::uint32_t>(dataLength));
    // Clamped to the reserved room; the caller's sense buffer may be smaller still, and only what
    // fits in it is copied.
    result.senseLength =
        std::min<std::uint8_t>(head.spt.SenseInfoLength, static_cast<std::uint8_t>(kSenseRoom));
    const std::size_t senseCopy = std::min<std::size_t>(result.senseLength, request.sense.size());
    std::copy_n(head.sense, senseCopy, request.sense.begin());
    // Only an In transfer has data to return; for Out the caller's bytes were only sent.
    if (request.direction == ScsiDirection::In) {
        std::copy_n(buffer.begin() + sizeof head, result.transferred, request.data.begin());
    }
    return err::kSuccess;
}

ErrorCode Win32Drives::storageDeviceNumber(Handle handle, StorageDeviceNumber& out) {
    STORAGE_DEVICE_NUMBER number{};
    const ErrorCode e = Control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number);
    if (e != err::kSuccess) {
        return e;
    }
    out.deviceType.set(number.DeviceType);
    out.deviceNumber.set(number.DeviceNumber);
    out.partitionNumber.set(number.PartitionNumber);
    return err::kSuccess;
}

// Each volume control carries no buffers; the result is success or the last error.
ErrorCode Win32Drives::lockVolume(Handle handle) {
    return Control(handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0);
}

ErrorCode Win32Drives::dismountVolume(Handle handle) {
    return Control(handle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0);
}

ErrorCode Win32Drives::unlockVolume(Handle handle) {
    return Control(handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0);
}

}  // namespace vivev::platform::win32
