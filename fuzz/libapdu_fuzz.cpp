// The token applet library reading a card whose answers the fuzzer spoils: SIMPLE-TLV, file control
// parameters, PIN descriptions, the file system, the status-word policies; and the ATR lookup and
// TLV search on raw bytes. Input: [mode][decisions or raw bytes...].

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz/fuzz_input.h"
#include "libapdu/apdu.h"
#include "libapdu/applet.h"
#include "libapdu/atr_table.h"
#include "libapdu/facets.h"
#include "libapdu/isender.h"
#include "libapdu/token.h"
#include "sim/card/virtual_card.h"

namespace {

using vivev::fuzz::FuzzInput;

class SpoilingSender : public libapdu::ISender {
public:
    SpoilingSender(vivev::sim::VirtualCard& card, FuzzInput& in) : card_(card), in_(in) {}
    void Transmit(const libapdu::Bytes& command, libapdu::Bytes& response) override {
        auto answer = card_.transmit(std::span<const std::uint8_t>(command));
        if (!vivev::fuzz::spoil(answer, in_)) {
            throw std::runtime_error("the reader lost the card");
        }
        response = std::move(answer);
    }
    libapdu::Bytes GetAtr() override {
        auto atr = card_.atr();
        vivev::fuzz::spoil(atr, in_);
        return atr;
    }

private:
    vivev::sim::VirtualCard& card_;
    FuzzInput& in_;
};

template <typename F>
void attempt(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        // Refusing a bad answer with an exception is the library's way; only crashes count.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in({data, size});
    const std::uint8_t mode = in.byte();
    if ((mode & 3) == 0) {  // raw bytes: ATR lookup and TLV search
        const auto raw = in.rest();
        libapdu::IsKnownAtr(raw);
        attempt([&] {
            std::size_t start = 0;
            for (int i = 0; i < 64; ++i) {
                auto tlv = libapdu::FindTlv(raw, static_cast<std::uint8_t>(mode), start);
                if (!tlv) {
                    break;
                }
                start = tlv->next;
            }
        });
        attempt([&] { libapdu::AnswerData(raw); });
        return 0;
    }
    // One card for the run (building one costs more than the exchange); its PINs and power state are
    // set back before each input.
    static const vivev::sim::VirtualCardConfig defaults;
    static vivev::sim::VirtualCard card(defaults);
    card.setPin(vivev::sim::PinRef::Admin, defaults.admin);
    card.setPin(vivev::sim::PinRef::First, defaults.first);
    card.setPin(vivev::sim::PinRef::Third, defaults.third);
    card.powerOff();
    card.powerOn();
    auto token = libapdu::CreateToken(std::make_unique<SpoilingSender>(card, in));
    attempt([&] { token->SelectApplet(static_cast<std::uint16_t>(libapdu::AppletKind::Tolvar)); });
    for (int step = 0; step < 16 && !in.empty(); ++step) {
        switch (in.byte() % 6) {
            case 0:
                attempt([&] {
                    auto& pin = token->GetPin();
                    pin.SelectPin(pin.GetAdminPinId());
                    pin.GetPinInfo();
                });
                break;
            case 1:
                attempt([&] {
                    auto& pin = token->GetPin();
                    pin.SelectPin((in.byte() & 1) != 0 ? pin.GetFirstPinId() : pin.GetThirdPinId());
                    pin.VerifyPin(in.take(in.byte() % 24));
                });
                break;
            case 2:
                attempt([&] {
                    auto& fs = token->GetFS();
                    fs.SelectFile({0x3F00, 0x3000, 0xC000});
                    fs.GetFileInfo();
                    libapdu::Bytes out(in.word() % 512);
                    fs.ReadFile(in.byte(), out);
                });
                break;
            case 3:
                attempt([&] { token->GetInfo().HasCapability(); });
                break;
            case 4:
                attempt([&] { token->GetPin().LogoutPin(); });
                break;
            case 5:
                attempt([&] { token->GetPin().GetPinEncoding(); });
                break;
        }
    }
    return 0;
}
