#pragma once
// What the program binds the shell to at start-up: its host, the wrapper, the administrator check,
// image files and the real dialogs.

#include <memory>

#include "ui/shell_context.h"

namespace vivev::platform {
struct Host;
}

namespace vivev::app {

class Program {
public:
    // Binds the wrapper to `host` (not owned).
    explicit Program(platform::Host& host);
    ~Program();

    ui::ShellContext& context() { return *context_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<ui::ShellContext> context_;
};

}  // namespace vivev::app
