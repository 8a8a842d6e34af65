/*
 * Runs the administrator check over the reader source given at construction, or reports
 * NoSmartCardService when none was given.
 */
#include "app/reader_admin_check.h"

#include "smartcard/admin_check.h"

namespace vivev::app {

ui::AdminOutcome ReaderAdminCheck::Run(const std::function<std::optional<std::u16string>()>& askPin) {
    if (readers_ == nullptr) {
        return smartcard::AdminCheckOutcome::NoSmartCardService;
    }
    return smartcard::RunAdminCheck(*readers_, askPin);
}

}  // namespace vivev::app
