#pragma once
// The pages' context (ui/logic/shell_context.h) and this toolkit's wait cursor.

#include "ui/logic/shell_context.h"

namespace vivev::ui {

// Shows the wait cursor while `busy` is true.
void SetWaitCursor(bool busy);

}  // namespace vivev::ui
