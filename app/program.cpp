/*
 * Builds the objects the shell works through and the ShellContext that refers to them. Program
 * owns both, so it must outlive every user of the context, such as the dialog.
 */
#include "app/program.h"

#include "app/phi_shell_device.h"
#include "app/reader_admin_check.h"
#include "device/phi_token.h"
#include "platform/host.h"
#include "platform/posix/named_objects_posix.h"
#include "smartcard/scard_token.h"

namespace vivev::app {

struct Program::Parts {
    CPhiShellDevice device;
    // The smart card is reached through the platform's PC/SC service.
    smartcard::CPcscReaderSource readers;
    // readers is declared before adminCheck, so it is built first and the pointer refers to a live
    // object.
    ReaderAdminCheck adminCheck{&readers};
    ui::StdImageFiles imageFiles;
    platform::posix::PosixNamedObjects namedObjects;
};

Program::Program(platform::Host& host) : parts_(std::make_unique<Parts>()) {
    // The host is then left pointing into parts_, so it must not use that pointer after the
    // Program is gone.
    if (host.namedObjects == nullptr) {
        host.namedObjects = &parts_->namedObjects;
    }
    device::CPhiToken::StSetHost(host);
    context_ = std::make_unique<ui::ShellContext>(ui::ShellContext{parts_->device, parts_->adminCheck,
                                                                   parts_->imageFiles, host.fileSystem,
                                                                   host.system, host.drivePlaces});
}

Program::~Program() = default;

}  // namespace vivev::app
