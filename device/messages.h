#pragma once
// The three message-box functions every page uses, and the result-code report.

#include <cstdint>

#include "device/prompt.h"

namespace vivev::device {

// Caption string 200, OK, no icon, no owner.
MessageAnswer ShowInfoMessage(std::uint32_t id);
// Caption = the application's title, OK, exclamation icon, owned by the main window.
MessageAnswer ShowAppMessage(std::uint32_t id);
// Caption string 200, OK, error icon, no owner.
MessageAnswer ShowErrorMessage(std::uint32_t id);

// 0 -> 206 through ShowInfoMessage; any other code -> its text (or 202) through ShowAppMessage.
void ReportApiResult(std::int32_t code);

}  // namespace vivev::device
