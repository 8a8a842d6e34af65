#include "ui/logic/shell_operations.h"

#include <utf8.h>

#include <vector>

#include "device/messages.h"
#include "device/phi_exception.h"
#include "device/string_table.h"
#include "smartcard/os_utils.h"
#include "ui/logic/flash_logic.h"
#include "ui/logic/label_encoding.h"

namespace vivev::ui {

namespace {

// Inside a catch: the message for a failure of the cross-process device locks, which says what is
// wrong with them instead of passing for a device error; `otherwise` for anything else.
std::uint32_t LockAwareMessage(std::uint32_t otherwise) {
    try {
        throw;
    } catch (const smartcard::COsUtils::ObjectRefused&) {
        return device::IDS_DEVICE_LOCK_REFUSED;
    } catch (const smartcard::COsUtils::MutexNotLocked&) {
        return device::IDS_DEVICE_LOCK_TIMEOUT;
    } catch (...) {
        return otherwise;
    }
}

}  // namespace
namespace {

using device::CPhiException;
using device::ShowAppMessage;
using device::ShowErrorMessage;
using device::ShowInfoMessage;

// Calls busy(true) now and busy(false) when the scope ends.
class BusyScope {
public:
    explicit BusyScope(const BusyHook& busy) : busy_(busy) {
        if (busy_) {
            busy_(true);
        }
    }
    ~BusyScope() {
        if (busy_) {
            busy_(false);
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    const BusyHook& busy_;
};

// Begins the progress display now and ends it when the scope ends.
class ProgressScope {
public:
    ProgressScope(IIsoProgress& progress, std::uint64_t totalBytes) : progress_(progress) {
        progress_.Begin(totalBytes);
    }
    ~ProgressScope() { progress_.End(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    IIsoProgress& progress_;
};

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    try {
        utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        // An unpaired surrogate from a file system or the user: keep what converted.
    }
    return out;
}

}  // namespace

RefreshStatus RefreshDeviceList(IShellDevice& device, std::vector<TokenFacts>& list) {
    list.clear();
    try {
        const std::vector<TokenLetters> drives = device.ListTokenDrives();
        for (const TokenLetters& letters : drives) {
            TokenFacts& token = list.emplace_back();
            token.letters = letters;
            token.vid = 1;
            token.pid = 1;
            device.ReadFacts(token);
        }
    } catch (const CPhiException&) {
        ShowErrorMessage(device::IDS_DEVICE_SEARCH_ERROR);
        return RefreshStatus::ApiFailure;
    } catch (...) {
        // Anything else ends the enumeration; the tokens read so far stay listed.
    }
    return RefreshStatus::Ok;
}

std::optional<std::string> FreeSpaceOfDrive(platform::IFileSystem& fs, char letter) {
    platform::DiskSpace space;
    if (fs.diskFreeSpace(DriveRoot(letter), space) != platform::err::kSuccess) {
        return std::nullopt;
    }
    return FreeSpaceText(space.totalFreeBytes);
}

std::string VolumeLabelOfDrive(platform::IFileSystem& fs, char letter) {
    std::u16string label;
    if (fs.volumeLabel(DriveRoot(letter), label) != platform::err::kSuccess) {
        return {};
    }
    return ToUtf8(label);
}

bool OpenDriveInFileManager(platform::IFileSystem& fs, char letter) {
    if (fs.startFileManager(DriveRoot(letter)) != platform::err::kSuccess) {
        ShowAppMessage(device::IDS_OPEN_EXPLORER_ERROR);
        return false;
    }
    return true;
}

FormatOutcome FormatFlashPartition(IShellDevice& device, platform::ISystem& system, char letter,
                                   std::u16string_view label, const BusyHook& busy) {
    // Refuse a label the file system cannot hold before warning about data loss.
    const EncodedLabel encoded = EncodeLabelCp866(label);
    if (!encoded.ok()) {
        ShowErrorMessage(device::IDS_LABEL_NOT_ENCODABLE);
        return FormatOutcome::LabelRefused;
    }

    device::MessageRequest warning;
    warning.id = device::IDS_FORMAT_WARNING;
    warning.caption = FormatWarningCaption(ToUtf8(label), letter);
    warning.text = device::LoadString(device::IDS_FORMAT_WARNING);
    warning.icon = device::MessageIcon::Exclamation;
    warning.buttons = device::MessageButtons::OkCancel;
    if (device::CurrentPrompt().ShowMessage(warning) != device::MessageAnswer::Ok) {
        return FormatOutcome::Cancelled;
    }

    std::vector<char> buffer(kLabelBufferBytes, 0);
    bool failed = false;
    std::uint32_t message = device::IDS_FORMAT_ERROR;
    std::copy(encoded.bytes.begin(), encoded.bytes.end(), buffer.begin());
    {
        const BusyScope scope(busy);
        try {
            device.FormatPartition(letter, buffer, static_cast<std::uint32_t>(encoded.bytes.size()));
        } catch (...) {
            // Whatever stopped the format (the API or the lock), it did not succeed.
            failed = true;
            message = LockAwareMessage(device::IDS_FORMAT_ERROR);
        }
        if (!failed) {
            // Give the system time to mount the new volume before its space and label are read.
            system.sleep(kAfterFormatWaitMs);
        }
    }
    if (failed) {
        ShowErrorMessage(message);
        return FormatOutcome::Failed;
    }
    return FormatOutcome::Done;
}

bool RunAdminCheck(IAdminCheck& check, CdOperation operation) {
    AdminOutcome outcome = AdminOutcome::UnknownError;
    try {
        outcome = check.Run([] { return device::CurrentPrompt().RequestAdminPin(); });
    } catch (...) {
        // The check names every outcome it knows; anything else keeps the handler's own message.
        ShowErrorMessage(operation == CdOperation::ResizeCd ? device::IDS_CD_SIZE_TOO_LARGE
                                                            : device::IDS_INTERNAL_ERROR);
        return false;
    }
    if (const auto id = AdminOutcomeMessage(outcome, operation)) {
        ShowErrorMessage(*id);
        return false;
    }
    return outcome == AdminOutcome::Ok;
}

bool LoadIsoImage(IShellDevice& device, IAdminCheck& check, IImageFiles& files, IIsoProgress& progress,
                  char cdLetter) {
    if (!RunAdminCheck(check, CdOperation::LoadIso)) {
        return false;
    }

    device::FileRequest request;
    request.filter = device::LoadString(device::IDS_UI_ISO_FILTER);
    request.defaultExtension = ".iso";
    request.saveForm = true;
    const std::optional<std::string> path = device::CurrentPrompt().ChooseFile(request);
    if (!path) {
        ShowAppMessage(device::IDS_NO_FILE_CHOSEN);
        return false;
    }

    // Opened before its size is asked: a typed name that does not exist (the save form allows one)
    // is a file that cannot be opened, and the size message is kept for a file that is there.
    const std::unique_ptr<IImageReader> reader = files.Open(*path);
    if (!reader) {
        ShowAppMessage(device::IDS_FILE_OPEN_READ_ERROR);
        return false;
    }
    const std::optional<std::uint64_t> size = files.Size(*path);
    if (!size) {
        ShowAppMessage(device::IDS_ISO_SIZE_ERROR);
        return false;
    }

    try {
        if (!IsoFitsCd(*size, device.CdCapacity(cdLetter))) {
            ShowAppMessage(device::IDS_UI_FILE_TOO_LARGE);
            return false;
        }
    } catch (...) {
        ShowErrorMessage(LockAwareMessage(device::IDS_CD_WRITE_BLOCK_ERROR));
        return false;
    }

    // The progress display appears only once writing starts, and is gone before any message.
    std::optional<std::uint32_t> failure;
    {
        const ProgressScope shown(progress, *size);
        try {
            const IsoChunkPlan plan(*size);
            const std::unique_ptr<ICdImageWriter> writer = device.OpenCdWriter(cdLetter);
            std::vector<std::uint8_t> buffer(kIsoChunkBytes);
            for (std::uint64_t i = 0; i < plan.chunkCount(); ++i) {
                const IsoChunk chunk = plan.chunk(i);
                std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
                // A short read (the file shrank) leaves zeros; a read fault stops the image.
                reader->Read(buffer.data(), chunk.byteCount);
                writer->WriteBlocks(chunk.startBlock, chunk.blockCount, buffer.data());
                progress.Advance(chunk.fileOffset + chunk.byteCount, *size);
            }
        } catch (const ImageReadError&) {
            failure = device::IDS_ISO_READ_ERROR;
        } catch (...) {
            failure = LockAwareMessage(device::IDS_CD_WRITE_BLOCK_ERROR);
        }
    }
    if (failure) {
        ShowErrorMessage(*failure);
        return false;
    }

    try {
        device.CdMediaChanged(cdLetter);
    } catch (...) {
        ShowErrorMessage(device::IDS_MEDIA_CHANGED_ERROR);
        return false;
    }
    ShowInfoMessage(device::IDS_SUCCESS);
    return true;
}

bool ResizeCdPartition(IShellDevice& device, IAdminCheck& check, char cdLetter, std::int32_t newSizeMiB,
                       const BusyHook& busy) {
    if (!RunAdminCheck(check, CdOperation::ResizeCd)) {
        return false;
    }
    std::optional<std::uint32_t> failure;
    {
        const BusyScope scope(busy);
        try {
            device.ResizeCd(cdLetter, CdSizeMiBToSectors(newSizeMiB));
        } catch (const CPhiException&) {
            failure = device::IDS_CD_RESIZE_ERROR;
        } catch (...) {
            failure = LockAwareMessage(device::IDS_CD_SIZE_TOO_LARGE);
        }
    }
    if (failure) {
        ShowErrorMessage(*failure);
        return false;
    }
    ShowInfoMessage(device::IDS_SUCCESS_REPLUG);
    return true;
}

}  // namespace vivev::ui
