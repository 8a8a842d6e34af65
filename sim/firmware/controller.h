// The flash controller's firmware: its stored state, the information pages it generates and the
// command executor that answers every command block like a device would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/firmware/flash_store.h"
#include "sim/firmware/layout.h"
#include "sim/firmware/protocol.h"
#include "sim/firmware/virtual_token.h"

namespace vivev::sim {

class Controller {
public:
    // Throws std::invalid_argument for a model no device could have.
    explicit Controller(TokenModel model);

    // Power-up: reads the stored "INFO" page, rebuilds the units, starts on the default interface.
    void attach();

    const TokenModel& model() const { return model_; }
    std::vector<LogicalUnit> units() const;
    std::size_t unitCount() const { return units_.size(); }
    UsbInterface currentInterface() const { return current_; }
    UsbInterface defaultInterface() const { return default_; }
    void toggleInterface();
    std::uint16_t vendorId(UsbInterface i) const;
    std::uint16_t productId(UsbInterface i) const;
    const FlashStore& flash() const { return *flash_; }

    void setDiskWriteProtected(bool on) { model_.diskWriteProtected = on; }
    void setControllerState(std::uint8_t state, std::uint8_t detail) {
        model_.controllerState = state;
        model_.stateDetail = detail;
    }

    void injectFault(Fault fault) { faults_.push_back(std::move(fault)); }
    void clearFaults() { faults_.clear(); }
    void setSleeper(Sleeper s) { sleeper_ = std::move(s); }
    std::uint64_t commandCount() const { return commands_; }

    struct Request {
        std::optional<std::uint8_t> unit;  // the addressed logical unit; none over HID
        proto::Cdb cdb{};
        std::span<const std::uint8_t> dataOut;
        std::uint32_t dataInLength = 0;
    };
    struct Outcome {
        std::uint8_t status = scsi_status::kGood;
        proto::Sense sense;
        std::vector<std::uint8_t> data;
        bool vanished = false;  // the device disappeared while handling the command
    };
    Outcome execute(const Request& request);

    static std::vector<std::uint8_t> senseBytes(const proto::Sense& s);

    // Generated answers (before truncation to the host's length); public for tests.
    std::vector<std::uint8_t> plainBlock(std::uint8_t answeringUnit) const;
    std::vector<std::uint8_t> infoPage() const;
    std::vector<std::uint8_t> rdPage() const;

private:
    enum class Phase : std::uint8_t { None, In, Out };
    struct Command {
        proto::Cdb cdb{};
        const UnitPlan* unit = nullptr;  // addressed unit; null over HID
        std::span<const std::uint8_t> out;
        std::uint32_t inLength = 0;
        bool vanishMidTransfer = false;
    };
    using Handler = Outcome (Controller::*)(const Command&);
    struct Route {
        std::array<std::uint8_t, 3> prefix;
        std::uint8_t prefixLength;
        Phase phase;
        Handler handler;
    };
    static const std::vector<Route>& routes();
    static const Route* findRoute(const proto::Cdb& cdb);

    // Fault handling: the fault firing for this command, if any.
    std::optional<Fault> takeFault(const proto::Cdb& cdb);

    const UnitPlan* unitByte(const Command& c, std::uint8_t u) const;
    const UnitPlan* dataUnit() const;  // the unit a HID command without a unit byte means
    void applyPatches(AnswerKind kind, std::vector<std::uint8_t>& answer) const;
    bool unitWriteProtected(const UnitPlan& u) const;

    // Handlers.
    Outcome testUnitReady(const Command& c);
    Outcome requestSense(const Command& c);
    Outcome inquiry(const Command& c);
    Outcome readCapacity(const Command& c);
    Outcome read10(const Command& c);
    Outcome write10(const Command& c);
    Outcome modeSense10(const Command& c);
    Outcome stateQuery(const Command& c);
    Outcome infoRead(const Command& c);
    Outcome infoWrite(const Command& c);
    Outcome capacityOlder(const Command& c);
    Outcome activation(const Command& c);
    Outcome mediaChanged(const Command& c);
    Outcome channelNotice(const Command& c);
    Outcome interfaceQuery(const Command& c);
    Outcome setPermanent(const Command& c);
    Outcome pageRead(const Command& c);
    Outcome unitRefresh(const Command& c);
    Outcome writeStatus(const Command& c);
    Outcome rangeClear(const Command& c);
    Outcome partitionTable(const Command& c);
    Outcome vendorWrite(const Command& c);
    Outcome attributes(const Command& c);

    Outcome storeSectors(const Command& c, const UnitPlan& u, std::uint64_t firstSector,
                         std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> selectorPage(const proto::Selector& s, const Command& c, bool& known) const;

    TokenModel model_;
    std::unique_ptr<FlashStore> flash_;
    FlashStore::InfoPage info_{};
    std::vector<UnitPlan> units_;
    UsbInterface current_ = UsbInterface::Hid;
    UsbInterface default_ = UsbInterface::Hid;
    proto::Sense lastSense_ = proto::sense::kNone;
    bool activated_ = false;
    std::uint8_t lastChannel_ = 0;
    std::uint16_t writeStatus_ = proto::write_status::kOk;
    std::uint16_t writeStatusCommand_ = 0;
    std::vector<Fault> faults_;
    Sleeper sleeper_;
    std::uint64_t commands_ = 0;
};

}  // namespace vivev::sim
