// The file-system port of the simulated host. Token volumes are read through the token itself, so
// space and label show what was last written to the medium.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <utf8.h>

#include "platform/machine_view/sim_host_impl.h"
#include "platform/machine_view/volume_reader.h"
#include "platform/scsi_commands.h"

namespace vivev::platform::sim {

namespace {

// Caps each READ(10) at 64 blocks, 32 KiB with 512-byte blocks, so longer reads take several
// rounds.
constexpr std::uint32_t kMaxBlocksPerRead = 64;

// Accepts only "X:" or "X:\" in UTF-16, folding lower case and giving 0 for anything else.
char rootLetter(std::u16string_view root) {
    if ((root.size() != 2 && root.size() != 3) || root[1] != u':' || (root.size() == 3 && root[2] != u'\\')) {
        return 0;
    }
    char16_t c = root[0];
    if (c >= u'a' && c <= u'z') {
        c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return (c >= u'A' && c <= u'Z') ? static_cast<char>(c) : 0;
}

// READ(10) of whole blocks through the token, for any byte range.
ReadBytes tokenReader(SimHost::Impl& h, std::size_t token, std::uint32_t generation, std::uint8_t unit,
                      std::uint32_t blockSize) {
    // The lambda keeps a reference to h, so it must not be called once h is gone. Token,
    // generation, unit and block size are copied in.
    return [&h, token, generation, unit, blockSize](std::uint64_t offset,
                                                    std::span<std::uint8_t> out) -> ErrorCode {
        std::uint64_t pos = offset;
        std::size_t done = 0;
        while (done < out.size()) {
            // Checked every round, so a token unplugged or enumerated again mid-read ends the read
            // with kDeviceNotConnected.
            if (!h.tokenCurrent(token, generation)) {
                return err::kDeviceNotConnected;
            }
            // Example with 512-byte blocks, offset 1000 and 100 bytes wanted: lba 1, skip 488,
            // blocks ceil(588/512) = 2, and take min(1024 − 488, 100) = 100, so one round
            // suffices.
            std::uint64_t lba = pos / blockSize;
            std::uint64_t skip = pos % blockSize;
            std::uint64_t want = out.size() - done;
            auto blocks = static_cast<std::uint32_t>(
                std::min<std::uint64_t>((skip + want + blockSize - 1) / blockSize, kMaxBlocksPerRead));
            // READ(10) carries a 32-bit LBA, so a range reaching past it is refused instead of
            // wrapped.
            if (lba + blocks > 0xFFFFFFFFull) {
                return err::kInvalidParameter;
            }
            const auto cdb =
                scsi::read10(static_cast<std::uint32_t>(lba), static_cast<std::uint16_t>(blocks));
            auto r = h.slots[token].link->scsi(unit, cdb, {}, blocks * blockSize);
            if (r.io != vivev::sim::IoStatus::Ok) {
                return ioErrorOf(r.io);
            }
            // Any answer other than exactly blocks × blockSize bytes is a device error, because
            // the copy below assumes that size.
            if (r.status != kScsiStatusGood || r.data.size() != std::size_t{blocks} * blockSize) {
                return err::kIoDevice;
            }
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(blocks * blockSize - skip, want));
            std::copy_n(r.data.begin() + static_cast<std::ptrdiff_t>(skip), take,
                        out.begin() + static_cast<std::ptrdiff_t>(done));
            done += take;
            pos += take;
        }
        return err::kSuccess;
    };
}

struct DriveFacts {
    ErrorCode error = err::kSuccess;
    DiskSpace space;
    std::u16string label;
};

// Network and system drives come from config, and a plain CD gives kNotReady. Token units are read
// through the token, and then the mounted volume's space is preferred.
DriveFacts factsOf(SimHost::Impl& h, std::u16string_view rootPath) {
    DriveFacts f;
    char letter = rootLetter(rootPath);
    if (letter == 0) {
        f.error = err::kInvalidName;
        return f;
    }
    if (letter == h.config.networkLetter) {
        f.space = h.config.networkSpace;
        f.label = h.config.networkLabel;
        return f;
    }
    const View& v = h.view();
    auto it = std::find_if(v.storages.begin(), v.storages.end(),
                           [letter](const auto& r) { return r.letter == letter; });
    if (it == v.storages.end()) {
        f.error = err::kPathNotFound;
        return f;
    }
    switch (it->kind) {
        case StorageKind::SystemDisk:
            f.space = h.config.systemSpace;
            f.label = h.config.systemLabel;
            return f;
        case StorageKind::PlainCd:
            f.error = err::kNotReady;
            return f;
        case StorageKind::TokenUnit:
            break;
    }
    const StorageRec rec = *it;
    // The capacity counts sectors at 512 bytes each, whatever the unit's block size; block reads
    // use rec.blockSize.
    std::uint64_t deviceBytes = rec.sectors * 512;
    ITokenVolumes* system = h.slots[rec.token].link->volumes();
    ReadBytes reader = tokenReader(h, rec.token, v.tokens[rec.token].generation, rec.unit, rec.blockSize);
    VolumeInfo info;
    // readIsoVolume serves CD-ROM units and readFatVolume the others.
    f.error = rec.cdrom ? readIsoVolume(reader, deviceBytes, info) : readFatVolume(reader, deviceBytes, info);
    if (f.error == err::kSuccess) {
        // The free bytes fill both the available and the free positions.
        f.space = DiskSpace{info.freeBytes, info.totalBytes, info.freeBytes};
        f.label = std::move(info.label);
    }
    // A mounted volume's own account of its space is the current one (files written since), and
    // the only one for a user who may read the mounted files but not the unit itself (no udev
    // rule): then the label stays empty. Unmounted and unreadable, the unit has neither.
    DiskSpace mounted;
    if (system != nullptr && system->space(rec.unit, mounted) == err::kSuccess) {
        f.space = mounted;
        f.error = err::kSuccess;
    }
    return f;
}

}  // namespace

ErrorCode SimFileSystem::diskFreeSpace(std::u16string_view rootPath, DiskSpace& out) {
    DriveFacts f = factsOf(h_, rootPath);
    if (f.error == err::kSuccess) {
        out = f.space;
    }
    return f.error;
}

ErrorCode SimFileSystem::volumeLabel(std::u16string_view rootPath, std::u16string& out) {
    DriveFacts f = factsOf(h_, rootPath);
    if (f.error == err::kSuccess) {
        out = std::move(f.label);
    }
    return f.error;
}

// The UTF-16 path is converted to UTF-8 for std::filesystem, and ill-formed UTF-16 gives
// kInvalidName. An existing file that is not regular, such as a folder, reports 0 with success.
ErrorCode SimFileSystem::fileSize(std::u16string_view path, std::uint64_t& out) {
    std::string narrow;
    try {
        utf8::utf16to8(path.begin(), path.end(), std::back_inserter(narrow));
    } catch (const utf8::exception&) {
        return err::kInvalidName;
    }
    std::error_code ec;
    auto status = std::filesystem::status(narrow, ec);
    if (ec || !std::filesystem::exists(status)) {
        return err::kFileNotFound;
    }
    if (!std::filesystem::is_regular_file(status)) {
        out = 0;
        return err::kSuccess;
    }
    out = std::filesystem::file_size(narrow, ec);
    return ec ? err::kFileNotFound : err::kSuccess;
}

ErrorCode SimFileSystem::startFileManager(std::u16string_view rootPath) {
    // Record mode only logs the root, and fileManagerFails makes it fail without logging.
    if (h_.config.fileManager == FileManagerMode::Record) {
        if (h_.config.fileManagerFails) {
            return err::kFileNotFound;
        }
        h_.launches.emplace_back(rootPath);
        return err::kSuccess;
    }
    // Only token volumes hold files that can be shown; the simulated machine's other drives do not
    // exist anywhere.
    const char letter = rootLetter(rootPath);
    if (letter == 0) {
        return err::kInvalidName;
    }
    const View& v = h_.view();
    auto it = std::find_if(v.storages.begin(), v.storages.end(),
                           [letter](const auto& r) { return r.letter == letter; });
    if (it == v.storages.end() || it->kind != StorageKind::TokenUnit) {
        return err::kPathNotFound;
    }
    const StorageRec rec = *it;
    // When the operating system mounts the unit, show opens the real folder, and only a successful
    // show is recorded in launches.
    if (ITokenVolumes* system = h_.slots[rec.token].link->volumes()) {
        const ErrorCode shown = system->show(rec.unit);
        if (shown == err::kSuccess) {
            h_.launches.emplace_back(rootPath);
        }
        return shown;
    }
    const ReadBytes reader =
        tokenReader(h_, rec.token, v.tokens[rec.token].generation, rec.unit, rec.blockSize);
    // Without a system mount, the configured showVolume callback receives the letter, the CD-ROM
    // flag, the byte size (sectors × 512) and the reader. Without a callback the call gives
    // kFileNotFound.
    if (!h_.config.showVolume) {
        return err::kFileNotFound;
    }
    const ErrorCode r = h_.config.showVolume(ShownVolume{letter, rec.cdrom, rec.sectors * 512, reader});
    if (r == err::kSuccess) {
        h_.launches.emplace_back(rootPath);
    }
    return r;
}

}  // namespace vivev::platform::sim
