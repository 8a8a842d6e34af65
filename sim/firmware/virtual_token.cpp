/*
 * Implements VirtualToken as a locked front over a Controller, a HidLink and the interface-switch
 * matcher. Every public method takes the single mutex in Impl. Methods that answer the host check
 * the plug state before touching the controller, so a detached token answers NoDevice without
 * running anything. Unplugging and vanishing go through vanish(). Replug and an interface switch
 * also bump generation, so a host can tell it faces a new enumeration. describe() reads the token
 * only through public methods, each of which locks on its own.
 */
#include "sim/firmware/virtual_token.h"

#include <mutex>

#include "sim/firmware/controller.h"
#include "sim/firmware/hid_link.h"
#include "sim/firmware/usb_identity.h"

namespace vivev::sim {

// controller is declared before hid, so it is built first and hid can take its report length from
// the model.
struct VirtualToken::Impl {
    explicit Impl(TokenModel m) : controller(std::move(m)), hid(controller.model().inputReportLength) {}

    mutable std::mutex mutex;
    Controller controller;
    HidLink hid;
    usb::SwitchSequence sequence;
    bool attached = true;
    // Starts at 1; unplugging alone leaves it unchanged.
    std::uint32_t generation = 1;

    // Shared by unplug, by a SCSI command that vanished and by a HID write that vanished. It drops
    // pending HID state and any half-read switch sequence but keeps the controller and the
    // generation.
    void vanish() {
        attached = false;
        hid.reset();
        sequence.reset();
    }
    // The ids follow the current interface, so they change after a switch.
    std::uint16_t vid() const { return controller.vendorId(controller.currentInterface()); }
    std::uint16_t pid() const { return controller.productId(controller.currentInterface()); }
};

VirtualToken::VirtualToken(TokenModel model) : impl_(std::make_unique<Impl>(std::move(model))) {}
VirtualToken::~VirtualToken() = default;

const TokenModel& VirtualToken::model() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controller.model();
}

ByteResult VirtualToken::deviceDescriptor() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->attached) {
        return {IoStatus::NoDevice, {}};
    }
    return {IoStatus::Ok, usb::deviceDescriptor(impl_->vid(), impl_->pid())};
}

ByteResult VirtualToken::configurationDescriptor() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->attached) {
        return {IoStatus::NoDevice, {}};
    }
    return {IoStatus::Ok, usb::configurationDescriptor(impl_->controller.currentInterface(),
                                                       impl_->controller.model().inputReportLength)};
}

// The answer is built before the matcher is fed, so the read that completes the pattern still
// returns the string of the old interface. An unknown index resets the matcher, so reading
// 5,5,9,6,6,5,5 does not switch.
ByteResult VirtualToken::stringDescriptor(std::uint8_t index, std::uint16_t /*language*/) {
    std::lock_guard lock(impl_->mutex);
    auto& d = *impl_;
    if (!d.attached) {
        return {IoStatus::NoDevice, {}};
    }
    auto bytes =
        usb::stringDescriptor(d.controller.model(), index, d.controller.currentInterface(), d.vid(), d.pid());
    if (!bytes) {
        d.sequence.reset();
        return {IoStatus::BadRequest, {}};
    }
    if (d.sequence.feed(index)) {
        // The token answers the last read, then drops off the bus and comes back on the other interface.
        d.controller.toggleInterface();
        d.hid.reset();
        ++d.generation;
    }
    return {IoStatus::Ok, std::move(*bytes)};
}

std::uint16_t VirtualToken::vendorId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->vid();
}

std::uint16_t VirtualToken::productId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pid();
}

UsbInterface VirtualToken::currentInterface() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controller.currentInterface();
}

UsbInterface VirtualToken::defaultInterface() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controller.defaultInterface();
}

std::string VirtualToken::serial() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controller.model().serial;
}

bool VirtualToken::attached() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->attached;
}

std::uint32_t VirtualToken::generation() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->generation;
}

void VirtualToken::unplug() {
    std::lock_guard lock(impl_->mutex);
    impl_->vanish();
}

// vanish() runs first so that no HID report or partial sequence survives the power cycle. The
// generation rises even if the token was already attached.
void VirtualToken::replug() {
    std::lock_guard lock(impl_->mutex);
    auto& d = *impl_;
    d.vanish();
    d.controller.attach();
    d.attached = true;
    ++d.generation;
}

// A detached token lists no units.
std::vector<LogicalUnit> VirtualToken::units() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->attached ? impl_->controller.units() : std::vector<LogicalUnit>{};
}

// Checks run in order: plug state, then unit number, then a CDB of 1 to 16 bytes. Each failure
// returns before the controller sees the command, leaving status and sense at their defaults.
// dataOut is passed on as a span, not copied.
ScsiResult VirtualToken::scsi(std::uint8_t unit, std::span<const std::uint8_t> cdb,
                              std::span<const std::uint8_t> dataOut, std::uint32_t dataInLength) {
    std::lock_guard lock(impl_->mutex);
    auto& d = *impl_;
    ScsiResult result;
    if (!d.attached) {
        result.io = IoStatus::NoDevice;
        return result;
    }
    if (unit >= d.controller.unitCount()) {
        result.io = IoStatus::NoInterface;
        return result;
    }
    if (cdb.empty() || cdb.size() > 16) {
        result.io = IoStatus::BadRequest;
        return result;
    }
    Controller::Request req;
    req.unit = unit;
    // Copies at most as many bytes as req.cdb holds.
    std::copy_n(cdb.begin(), std::min(cdb.size(), req.cdb.size()), req.cdb.begin());
    req.dataOut = dataOut;
    req.dataInLength = dataInLength;
    auto outcome = d.controller.execute(req);
    // A command that made the token disappear yields NoDevice and no SCSI status. The token then
    // stays detached until replug.
    if (outcome.vanished) {
        d.vanish();
        result.io = IoStatus::NoDevice;
        return result;
    }
    result.status = outcome.status;
    result.sense = Controller::senseBytes(outcome.sense);
    result.data = std::move(outcome.data);
    return result;
}

IoStatus VirtualToken::hidWrite(std::span<const std::uint8_t> report) {
    std::lock_guard lock(impl_->mutex);
    auto& d = *impl_;
    if (!d.attached) {
        return IoStatus::NoDevice;
    }
    if (d.controller.currentInterface() != UsbInterface::Hid) {
        return IoStatus::NoInterface;
    }
    // HidLink reaches the controller only through this callback, so its commands run through the
    // same execute path as SCSI commands.
    auto run = [&d](const Controller::Request& r) { return d.controller.execute(r); };
    switch (d.hid.write(report, run)) {
        case HidLink::WriteResult::Ok:
            return IoStatus::Ok;
        case HidLink::WriteResult::BadReport:
            return IoStatus::BadRequest;
        case HidLink::WriteResult::Vanished:
            d.vanish();
            return IoStatus::NoDevice;
    }
    // Reached only for a WriteResult value outside the three cases above.
    return IoStatus::BadRequest;
}

ByteResult VirtualToken::hidRead() {
    std::lock_guard lock(impl_->mutex);
    auto& d = *impl_;
    if (!d.attached) {
        return {IoStatus::NoDevice, {}};
    }
    if (d.controller.currentInterface() != UsbInterface::Hid) {
        return {IoStatus::NoInterface, {}};
    }
    // An empty result from read() means no input report is queued, which maps to NothingPending.
    if (auto r = d.hid.read()) {
        return {IoStatus::Ok, std::move(*r)};
    }
    return {IoStatus::NothingPending, {}};
}

std::uint16_t VirtualToken::inputReportLength() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controller.model().inputReportLength;
}

void VirtualToken::setDiskWriteProtected(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->controller.setDiskWriteProtected(on);
}

void VirtualToken::setControllerState(std::uint8_t state, std::uint8_t detail) {
    std::lock_guard lock(impl_->mutex);
    impl_->controller.setControllerState(state, detail);
}

void VirtualToken::injectFault(Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->controller.injectFault(std::move(fault));
}

void VirtualToken::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->controller.clearFaults();
}

void VirtualToken::setSleeper(Sleeper sleeper) {
    std::lock_guard lock(impl_->mutex);
    impl_->controller.setSleeper(std::move(sleeper));
}

std::uint64_t VirtualToken::commandCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controller.commandCount();
}

std::string VirtualToken::backingPath() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->controller.flash().path();
}

// Reads attached() first and returns early when the token is detached. Each accessor locks
// separately, so an unplug after that check shows up as a non-Ok descriptor status. That token is
// reported as not attached, with the generation read earlier.
TokenDescription describe(VirtualToken& token) {
    TokenDescription d;
    d.attached = token.attached();
    d.generation = token.generation();
    if (!d.attached) {
        return d;
    }
    auto device = token.deviceDescriptor();
    auto config = token.configurationDescriptor();
    if (device.status != IoStatus::Ok || config.status != IoStatus::Ok) {
        d.attached = false;
        return d;
    }
    d.deviceDescriptor = std::move(device.bytes);
    d.configurationDescriptor = std::move(config.bytes);
    d.serial = token.serial();
    d.vendorText = token.model().manufacturer;
    d.productText = token.model().product;
    d.currentInterface = token.currentInterface();
    d.units = token.units();
    d.inputReportLength = token.inputReportLength();
    // The output report length is fixed for every model; only the input length comes from the
    // model.
    d.outputReportLength = static_cast<std::uint16_t>(VirtualToken::kOutputReportLength);
    return d;
}

}  // namespace vivev::sim
