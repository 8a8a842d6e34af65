#pragma once
// The administrator check over a smart-card reader source; without one (no smart-card service in
// this program) it says so.

#include "smartcard/reader_source.h"
#include "ui/logic/shell_ports.h"

namespace vivev::app {

class ReaderAdminCheck final : public ui::IAdminCheck {
public:
    // `readers` may be null when the program has no smart-card service.
    explicit ReaderAdminCheck(smartcard::IReaderSource* readers) : readers_(readers) {}

    ui::AdminOutcome Run(const std::function<std::optional<std::u16string>()>& askPin) override;

private:
    smartcard::IReaderSource* readers_;
};

}  // namespace vivev::app
