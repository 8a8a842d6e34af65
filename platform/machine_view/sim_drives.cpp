// The drives port of the simulated host.

#include <algorithm>
#include <cstring>

#include "platform/machine_view/sim_host_impl.h"

namespace vivev::platform::sim {

namespace {

constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpReadCapacity10 = 0x25;

// Pass-through needs both read and write rights.
constexpr std::uint32_t kReadWrite = access::kGenericRead | access::kGenericWrite;
constexpr std::uint32_t kShareReadWrite = share::kRead | share::kWrite;

// GenericAll or MaximumAllowed in the request satisfies any check; otherwise every needed bit must
// be present, so GenericRead alone fails a read-and-write check.
bool grants(std::uint32_t desired, std::uint32_t needed) {
    if (desired & (access::kGenericAll | access::kMaximumAllowed)) {
        return true;
    }
    return (desired & needed) == needed;
}

// "X:\" (or "X:") to the upper-case letter, 0 when it is not a drive root.
char rootLetter(std::string_view root) {
    // Accepts only "X:" or "X:\". "C:\" and "c:" both give 'C', while "CC:" and "1:" give 0.
    if ((root.size() != 2 && root.size() != 3) || root[1] != ':' || (root.size() == 3 && root[2] != '\\')) {
        return 0;
    }
    char c = root[0];
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

// Builds an 18-byte fixed-format sense buffer: the sense key is at byte 2, the additional length
// 10 at byte 7 covers bytes 8 to 17, and ASC and ASCQ are at bytes 12 and 13.
std::vector<std::uint8_t> fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    std::vector<std::uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// What the system disk and the plain optical drive answer: enough to be recognised as not a token.
vivev::sim::ScsiResult builtinScsi(const StorageRec& rec, std::span<const std::uint8_t> cdb) {
    vivev::sim::ScsiResult r;
    switch (cdb[0]) {
        case kOpInquiry: {
            // A 36-byte INQUIRY answer, space-filled so the text fields need no padding: vendor at
            // byte 8, product at 16, revision at 32. The additional length 31 is 36 minus the
            // first 5 bytes.
            std::vector<std::uint8_t> d(36, ' ');
            d[0] = rec.cdrom ? 0x05 : 0x00;
            d[1] = rec.cdrom ? 0x80 : 0x00;
            d[2] = 0x05;
            d[3] = 0x02;
            d[4] = 31;
            d[5] = d[6] = d[7] = 0;
            const char* vendor = "ATA     ";
            const char* product = rec.cdrom ? "SIM DVD-RW      " : "SIM SYSTEM DISK ";
            std::memcpy(&d[8], vendor, 8);
            std::memcpy(&d[16], product, 16);
            std::memcpy(&d[32], "1.00", 4);
            r.data = std::move(d);
            return r;
        }
        case kOpTestUnitReady:
            // The optical drive fails TEST UNIT READY for want of a disc, while the disk keeps the
            // default status and counts as ready.
            if (rec.cdrom) {
                r.status = kScsiStatusCheckCondition;
                r.sense = fixedSense(0x02, 0x3A, 0x00);  // medium not present
            }
            return r;
        case kOpReadCapacity10:
            if (!rec.cdrom) {
                // READ CAPACITY(10) gives the last LBA, not the count, big-endian, then the block
                // length 0x0200 = 512. For example, 1000 sectors give 999, sent as 00 00 03 E7.
                std::uint32_t last = static_cast<std::uint32_t>(rec.sectors - 1);
                r.data = {static_cast<std::uint8_t>(last >> 24),
                          static_cast<std::uint8_t>(last >> 16),
                          static_cast<std::uint8_t>(last >> 8),
                          static_cast<std::uint8_t>(last),
                          0,
                          0,
                          2,
                          0};
                return r;
            }
            break;
        default:
            break;
    }
    // Unknown commands, and READ CAPACITY on the optical drive, end in check condition. The
    // optical drive reports no medium for everything but INQUIRY, and the disk reports the other
    // sense.
    r.status = kScsiStatusCheckCondition;
    r.sense = rec.cdrom && cdb[0] != kOpInquiry ? fixedSense(0x02, 0x3A, 0x00) : fixedSense(0x05, 0x20, 0x00);
    return r;
}

// A status outside the listed cases leaves the switch and becomes kGenFailure.
ErrorCode ioError(vivev::sim::IoStatus s) {
    switch (s) {
        case vivev::sim::IoStatus::Ok:
            return err::kSuccess;
        case vivev::sim::IoStatus::NoDevice:
        case vivev::sim::IoStatus::NoInterface:
            return err::kDeviceNotConnected;
        case vivev::sim::IoStatus::BadRequest:
            return err::kInvalidParameter;
        case vivev::sim::IoStatus::NothingPending:
            return err::kSemTimeout;
    }
    return err::kGenFailure;
}

}  // namespace

ErrorCode ioErrorOf(vivev::sim::IoStatus s) {
    return ioError(s);
}

// Bit n stands for the letter 'A'+n, so C and E give 0x14. Letters outside A–Z are ignored, and
// the network letter counts as a drive.
std::uint32_t SimDrives::logicalDrives() {
    std::uint32_t mask = 0;
    auto add = [&mask](char letter) {
        if (letter >= 'A' && letter <= 'Z') {
            mask |= 1u << (letter - 'A');
        }
    };
    for (const auto& rec : h_.view().storages) {
        add(rec.letter);
    }
    add(h_.config.networkLetter);
    return mask;
}

DriveType SimDrives::driveType(std::string_view rootPath) {
    char letter = rootLetter(rootPath);
    // Here only the three-character "X:\" form is a root; "X:" gives NoRootDir even though
    // rootLetter accepts it.
    if (rootPath.size() != 3 || letter == 0) {
        return DriveType::NoRootDir;
    }
    if (letter == h_.config.networkLetter) {
        return DriveType::Remote;
    }
    for (const auto& rec : h_.view().storages) {
        if (rec.letter == letter) {
            if (rec.cdrom) {
                return DriveType::CdRom;
            }
            // Token units other than CD-ROMs report Removable.
            return rec.kind == StorageKind::SystemDisk ? DriveType::Fixed : DriveType::Removable;
        }
    }
    return DriveType::NoRootDir;
}

ErrorCode SimDrives::open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                          std::uint32_t /*flags*/, Handle& out) {
    out = kInvalidHandle;
    const View& v = h_.view();
    const StorageRec* found = nullptr;
    bool volume = false;
    // A volume path is the four-character prefix plus "X:", six characters in all. Any other
    // string, including "\\.\X:\" with seven, is looked up as a device interface path.
    if (path.size() == 6 && path.substr(0, 4) == "\\\\.\\") {
        char letter = rootLetter(path.substr(4));
        if (letter == 0) {
            return err::kFileNotFound;
        }
        volume = true;
        // Neither loop breaks, so when two records share a letter or an interface path, the last
        // one is opened.
        for (const auto& rec : v.storages) {
            if (rec.letter == letter) {
                found = &rec;
            }
        }
    } else {
        for (const auto& rec : v.storages) {
            if (equalsNoCase(rec.interfacePath, path)) {
                found = &rec;
            }
        }
    }
    if (found == nullptr) {
        return err::kFileNotFound;
    }
    // Raw access to a disk needs an administrator; asking for no access (queries only) does not.
    if (desiredAccess != 0 && !h_.system.administrator()) {
        return err::kAccessDenied;
    }
    // A lock held by any handle refuses new volume opens. A volume held by another program admits
    // only callers that share both read and write.
    if (volume) {
        auto it = h_.volumes.find(found->letter);
        if (it != h_.volumes.end()) {
            if (it->second.lockedBy != 0) {
                return err::kAccessDenied;
            }
            if (it->second.heldByOther && (shareMode & kShareReadWrite) != kShareReadWrite) {
                return err::kSharingViolation;
            }
        }
    }
    DriveHandle d;
    d.access = desiredAccess;
    d.kind = found->kind;
    d.token = found->token;
    d.unit = found->unit;
    // The token's generation is stamped into the handle, so a handle opened before the token was
    // enumerated again fails later through scsiIfCurrent and tokenCurrent.
    d.generation = found->kind == StorageKind::TokenUnit ? v.tokens[found->token].generation : 0;
    d.volume = volume;
    d.letter = found->letter;
    d.cdrom = found->cdrom;
    d.deviceNumber = found->deviceNumber;
    out = h_.addHandle(d);
    return err::kSuccess;
}

void SimDrives::close(Handle handle) {
    auto* d = h_.handle<DriveHandle>(handle);
    if (d == nullptr) {
        return;
    }
    // Closing the handle that holds the volume lock releases it and clears a dismount made under
    // it. Locks held by other handles are left alone.
    if (d->volume) {
        auto it = h_.volumes.find(d->letter);
        if (it != h_.volumes.end() && it->second.lockedBy == handle.value) {
            it->second.lockedBy = 0;
            it->second.dismounted = false;
        }
    }
    h_.removeHandle(handle);
}

ErrorCode SimDrives::scsiPassThrough(Handle handle, const ScsiRequest& request, ScsiResult& result) {
    result = {};
    auto* d = h_.handle<DriveHandle>(handle);
    if (d == nullptr) {
        return err::kInvalidHandle;
    }
    if (!grants(d->access, kReadWrite)) {
        return err::kAccessDenied;
    }
    // The direction check relies on None being the highest enumerator, so any larger raw value is
    // rejected.
    if (request.cdb.empty() || request.cdb.size() > kMaxCdbLength ||
        static_cast<std::uint8_t>(request.direction) > static_cast<std::uint8_t>(ScsiDirection::None)) {
        return err::kInvalidParameter;
    }
    // Only Out sends the caller's buffer, and only In tells the unit how many bytes may come back.
    // None sends and expects nothing.
    std::span<const std::uint8_t> dataOut;
    std::uint32_t dataInLength = 0;
    if (request.direction == ScsiDirection::Out) {
        dataOut = request.data;
    } else if (request.direction == ScsiDirection::In) {
        dataInLength = static_cast<std::uint32_t>(request.data.size());
    }

    vivev::sim::ScsiResult answer;
    if (d->kind == StorageKind::TokenUnit) {
        // A slot index past the table means the token is gone.
        if (d->token >= h_.slots.size()) {
            return err::kDeviceNotConnected;
        }
        // The time is measured around the whole call. An answer that arrived but took longer than
        // timeoutSeconds, such as 2.5 s against 2, is discarded as kSemTimeout.
        std::uint64_t before = h_.clock.nowMs();
        answer = h_.slots[d->token].link->scsiIfCurrent(d->generation, d->unit, request.cdb, dataOut,
                                                        dataInLength);
        if (answer.io != vivev::sim::IoStatus::Ok) {
            return ioError(answer.io);
        }
        if (h_.clock.nowMs() - before > std::uint64_t{request.timeoutSeconds} * 1000) {
            return err::kSemTimeout;
        }
    } else {
        const StorageRec* rec = nullptr;
        // Built-in drives are matched by kind, and the last record of that kind answers.
        for (const auto& r : h_.view().storages) {
            if (r.kind == d->kind) {
                rec = &r;
            }
        }
        if (rec == nullptr) {
            return err::kDeviceNotConnected;
        }
        answer = builtinScsi(*rec, request.cdb);
    }

    result.scsiStatus = answer.status;
    if (request.direction == ScsiDirection::In) {
        // In-data is clipped to the caller's buffer, and transferred reports the clipped count.
        // Out reports the whole buffer as sent.
        std::size_t n = std::min(request.data.size(), answer.data.size());
        std::copy_n(answer.data.begin(), n, request.data.begin());
        result.transferred = static_cast<std::uint32_t>(n);
    } else if (request.direction == ScsiDirection::Out) {
        result.transferred = static_cast<std::uint32_t>(request.data.size());
    }
    // Sense is copied only with a non-good status. It is clipped to the caller's buffer and to 255
    // so the count fits senseLength's uint8_t.
    if (!answer.sense.empty() && answer.status != kScsiStatusGood) {
        std::size_t n = std::min({request.sense.size(), answer.sense.size(), std::size_t{255}});
        std::copy_n(answer.sense.begin(), n, request.sense.begin());
        result.senseLength = static_cast<std::uint8_t>(n);
    }
    return err::kSuccess;
}

ErrorCode SimDrives::storageDeviceNumber(Handle handle, StorageDeviceNumber& out) {
    auto* d = h_.handle<DriveHandle>(handle);
    if (d == nullptr) {
        return err::kInvalidHandle;
    }
    // A handle to a token that has since gone or been enumerated again gets kDeviceNotConnected.
    if (d->kind == StorageKind::TokenUnit && !h_.tokenCurrent(d->token, d->generation)) {
        return err::kDeviceNotConnected;
    }
    out.deviceType.set(
        static_cast<std::uint32_t>(d->cdrom ? StorageDeviceType::CdRom : StorageDeviceType::Disk));
    out.deviceNumber.set(d->deviceNumber);
    // The partition number is 0xFFFFFFFF for a CD-ROM, 1 for a volume handle and 0 for a
    // whole-disk handle.
    out.partitionNumber.set(d->cdrom ? 0xFFFFFFFFu : (d->volume ? 1u : 0u));
    return err::kSuccess;
}

namespace {

// The checks every volume-control call shares; returns the volume or sets `error`.
VolumeState* volumeOf(SimHost::Impl& h, Handle handle, ErrorCode& error) {
    // The checks run in order: handle, volume handle, token still current, then access. A handle
    // opened with no access, for queries only, may not lock, dismount or unlock.
    auto* d = h.handle<DriveHandle>(handle);
    if (d == nullptr) {
        error = err::kInvalidHandle;
        return nullptr;
    }
    if (!d->volume) {
        error = err::kInvalidFunction;
        return nullptr;
    }
    if (d->kind == StorageKind::TokenUnit && !h.tokenCurrent(d->token, d->generation)) {
        error = err::kDeviceNotConnected;
        return nullptr;
    }
    if (d->access == 0) {
        error = err::kAccessDenied;
        return nullptr;
    }
    error = err::kSuccess;
    return &h.volumes[d->letter];
}

// The operating system's own volumes of the unit behind a volume handle, if it mounts them.
ITokenVolumes* systemVolumes(SimHost::Impl& h, Handle handle, std::uint8_t& unit) {
    auto* d = h.handle<DriveHandle>(handle);
    // Null for non-token drives, slot indexes past the table, and links whose volumes() is null.
    // Only a non-null result also fills `unit`.
    if (d == nullptr || d->kind != StorageKind::TokenUnit || d->token >= h.slots.size()) {
        return nullptr;
    }
    unit = d->unit;
    return h.slots[d->token].link->volumes();
}

}  // namespace

ErrorCode SimDrives::lockVolume(Handle handle) {
    ErrorCode error = err::kSuccess;
    VolumeState* v = volumeOf(h_, handle, error);
    if (v == nullptr) {
        return error;
    }
    // Counted before the refusal checks, so refused attempts are counted too.
    ++v->lockAttempts;
    // A lock already held, even by this same handle, is refused.
    if (v->heldByOther || v->lockedBy != 0) {
        return err::kAccessDenied;
    }
    std::uint8_t unit = 0;
    if (ITokenVolumes* system = systemVolumes(h_, handle, unit)) {
        // Exclusive access to a mounted volume means it is not mounted any more.
        if (const ErrorCode e = system->unmount(unit); e != err::kSuccess) {
            return e;
        }
    }
    // The lock is recorded only after the system unmount succeeded, so a failed unmount leaves the
    // volume unlocked.
    v->lockedBy = handle.value;
    return err::kSuccess;
}

ErrorCode SimDrives::dismountVolume(Handle handle) {
    ErrorCode error = err::kSuccess;
    VolumeState* v = volumeOf(h_, handle, error);
    if (v == nullptr) {
        return error;
    }
    ++v->dismountAttempts;
    // Dismount is allowed with no lock or with this handle's lock. Another handle's lock or the
    // refuseDismount flag refuses it.
    if (v->refuseDismount || (v->lockedBy != 0 && v->lockedBy != handle.value)) {
        return err::kAccessDenied;
    }
    // This stays set until the lock holder unlocks or closes its handle.
    v->dismounted = true;
    return err::kSuccess;
}

ErrorCode SimDrives::unlockVolume(Handle handle) {
    ErrorCode error = err::kSuccess;
    VolumeState* v = volumeOf(h_, handle, error);
    if (v == nullptr) {
        return error;
    }
    ++v->unlockAttempts;
    // Only the holding handle may unlock. refuseUnlock is checked after that, so a handle that
    // does not hold the lock sees kNotLocked.
    if (v->lockedBy != handle.value) {
        return err::kNotLocked;
    }
    if (v->refuseUnlock) {
        return err::kAccessDenied;
    }
    v->lockedBy = 0;
    v->dismounted = false;
    std::uint8_t unit = 0;
    if (ITokenVolumes* system = systemVolumes(h_, handle, unit)) {
        // The file manager shows the new volume; a volume that cannot be mounted (no file system
        // yet) is no failure of the unlock.
        (void)system->mount(unit);
    }
    return err::kSuccess;
}

}  // namespace vivev::platform::sim
