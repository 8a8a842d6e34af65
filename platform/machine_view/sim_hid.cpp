// The HID port of the simulated host.

#include <algorithm>

#include "platform/machine_view/sim_host_impl.h"

namespace vivev::platform::sim {

namespace {

// Vendor and product ids that attributes() reports for the keyboard handle, which has no token
// view to read them from.
constexpr std::uint16_t kKeyboardVendor = 0x046D;
constexpr std::uint16_t kKeyboardProduct = 0xC31C;
// Usage page that capabilities() reports for every token HID interface.
constexpr std::uint16_t kVendorUsagePage = 0xFF00;

}  // namespace

// Reads the current view, so the list follows token presence: a detached token contributes no HID
// record and drops out.
std::vector<std::string> SimHid::interfacePaths() {
    std::vector<std::string> out;
    for (const auto& rec : h_.view().hids) {
        out.push_back(rec.path);
    }
    return out;
}

// Looks the path up case-insensitively in the current view; share mode and flags are not used. A
// token handle stores the token's generation at open, so after an unplug or replug current()
// refuses the old handle instead of reaching the new device.
ErrorCode SimHid::open(std::string_view path, std::uint32_t desiredAccess, std::uint32_t /*shareMode*/,
                       std::uint32_t /*flags*/, Handle& out) {
    out = kInvalidHandle;
    const View& v = h_.view();
    for (const auto& rec : v.hids) {
        if (!equalsNoCase(rec.path, path)) {
            continue;
        }
        // The system holds keyboards exclusively: they open for attribute queries only.
        if (rec.keyboard && (desiredAccess & (access::kGenericRead | access::kGenericWrite |
                                              access::kGenericAll | access::kMaximumAllowed)) != 0) {
            return err::kAccessDenied;
        }
        HidHandle hh;
        hh.access = desiredAccess;
        hh.keyboard = rec.keyboard;
        hh.token = rec.token;
        // A keyboard record's token field is 0 and names no token slot, so tokens must not be
        // indexed with it.
        hh.generation = rec.keyboard ? 0 : v.tokens[rec.token].generation;
        out = h_.addHandle(hh);
        return err::kSuccess;
    }
    return err::kFileNotFound;
}

void SimHid::close(Handle handle) {
    if (h_.handle<HidHandle>(handle) != nullptr) {
        h_.removeHandle(handle);
    }
}

// Shared gate of the query and I/O methods: null with success means a keyboard handle, which
// callers read as the keyboard case; null with an error means the handle is unknown or its token
// generation no longer matches.
const TokenView* SimHid::current(Handle handle, ErrorCode& error) {
    auto* hh = h_.handle<HidHandle>(handle);
    if (hh == nullptr) {
        error = err::kInvalidHandle;
        return nullptr;
    }
    if (hh->keyboard) {
        error = err::kSuccess;
        return nullptr;
    }
    if (!h_.tokenCurrent(hh->token, hh->generation)) {
        error = err::kDeviceNotConnected;
        return nullptr;
    }
    error = err::kSuccess;
    return &h_.view().tokens[hh->token];
}

ErrorCode SimHid::attributes(Handle handle, HidAttributes& out) {
    ErrorCode error = err::kSuccess;
    const TokenView* t = current(handle, error);
    if (error != err::kSuccess) {
        return error;
    }
    // A null view here can only mean the keyboard, since current() has already turned away bad and
    // stale handles.
    out = t == nullptr ? HidAttributes{kKeyboardVendor, kKeyboardProduct, 0x2900}
                       : HidAttributes{t->vendorId, t->productId, t->bcdDevice};
    return err::kSuccess;
}

ErrorCode SimHid::serialNumber(Handle handle, std::size_t bufferBytes, std::u16string& out) {
    ErrorCode error = err::kSuccess;
    const TokenView* t = current(handle, error);
    if (error != err::kSuccess) {
        return error;
    }
    // Keyboards have no serial string here, and neither does a token with an empty serial.
    if (t == nullptr || t->snapshot.serial.empty()) {
        return err::kGenFailure;  // no serial-number string
    }
    if (bufferBytes < 2) {
        return err::kInsufficientBuffer;
    }
    out = widen(t->snapshot.serial);
    // bufferBytes counts UTF-16 bytes including a terminator: 10 bytes fit 4 characters, so a
    // 6-character serial comes back cut to 4.
    std::size_t fits = bufferBytes / 2 - 1;
    if (out.size() > fits) {
        out.resize(fits);
    }
    return err::kSuccess;
}

ErrorCode SimHid::capabilities(Handle handle, HidCapabilities& out) {
    ErrorCode error = err::kSuccess;
    const TokenView* t = current(handle, error);
    if (error != err::kSuccess) {
        return error;
    }
    if (t == nullptr) {
        out = HidCapabilities{6, 1, 9, 2, 0};
    } else {
        out = HidCapabilities{1, kVendorUsagePage, t->snapshot.inputReportLength,
                              t->snapshot.outputReportLength, 0};
    }
    return err::kSuccess;
}

ErrorCode SimHid::writeReport(Handle handle, std::span<const std::uint8_t> report, std::uint32_t& written) {
    written = 0;
    ErrorCode error = err::kSuccess;
    const TokenView* t = current(handle, error);
    if (error != err::kSuccess) {
        return error;
    }
    auto* hh = h_.handle<HidHandle>(handle);
    // Keyboard handles can never write; a token handle needs write or all access from open.
    if (t == nullptr || (hh->access & (access::kGenericWrite | access::kGenericAll)) == 0) {
        return err::kAccessDenied;
    }
    // Output reports must be exactly the token's output report length; shorter and longer are both
    // refused.
    if (report.size() != t->snapshot.outputReportLength) {
        return err::kInvalidParameter;
    }
    std::size_t token = hh->token;
    // The stored slot index still names the right device because current() has just matched its
    // generation.
    auto status = h_.slots[token].link->hidWrite(report);
    if (status != vivev::sim::IoStatus::Ok) {
        return ioErrorOf(status);
    }
    written = static_cast<std::uint32_t>(report.size());
    return err::kSuccess;
}

ErrorCode SimHid::readReport(Handle handle, std::span<std::uint8_t> report, std::uint32_t& read) {
    read = 0;
    ErrorCode error = err::kSuccess;
    const TokenView* t = current(handle, error);
    if (error != err::kSuccess) {
        return error;
    }
    auto* hh = h_.handle<HidHandle>(handle);
    if (t == nullptr || (hh->access & (access::kGenericRead | access::kGenericAll)) == 0) {
        return err::kAccessDenied;
    }
    // Only a buffer shorter than the input report length is refused; a larger one takes whatever
    // the link returns.
    if (report.size() < t->snapshot.inputReportLength) {
        return err::kInvalidParameter;
    }
    std::size_t token = hh->token;
    auto r = h_.slots[token].link->hidRead();
    if (r.status != vivev::sim::IoStatus::Ok) {
        return ioErrorOf(r.status);
    }
    // A reply longer than the buffer is cut to fit, and read tells how many bytes were copied.
    std::size_t n = std::min(report.size(), r.bytes.size());
    std::copy_n(r.bytes.begin(), n, report.begin());
    read = static_cast<std::uint32_t>(n);
    return err::kSuccess;
}

}  // namespace vivev::platform::sim
