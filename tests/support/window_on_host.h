#pragma once
// The main window as vivev-gui opens it on a machine's host, for tests that drive the real window end
// to end: the program's parts with their lock objects in a scope of the test's own (removed when it
// ends), the dialog shown offscreen, the user's answers from a script and the exit codes it asked for.
// Header-only: only tests that link the window program and Qt Test include it.

#include <QTest>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_dialog.h"
#include "app/program.h"
#include "device/prompt.h"
#include "platform/host.h"
#include "tests/fixtures/ui/shell_fakes.h"
#include "tests/support/scoped_named_objects.h"

namespace vivev::test {

class WindowOnHost {
public:
    WindowOnHost() : scope_(prompt_) { device::SetApplicationTitle("vivev-gui"); }
    ~WindowOnHost() { close(); }
    WindowOnHost(const WindowOnHost&) = delete;
    WindowOnHost& operator=(const WindowOnHost&) = delete;

    // Shows the window on `host`, which must outlive it; fails when it never showed or asked to end.
    ::testing::AssertionResult open(platform::Host& host) {
        host.namedObjects = &objects_.objects();
        program_ = std::make_unique<app::Program>(host);
        dialog_ = std::make_unique<app::CCorvelVivevDlg>(program_->context(),
                                                         [this](int code) { exitCodes_.push_back(code); });
        dialog_->show();
        if (!QTest::qWaitForWindowExposed(dialog_.get())) {
            return ::testing::AssertionFailure() << "the window never showed";
        }
        if (!exitCodes_.empty()) {
            return ::testing::AssertionFailure()
                   << "the window asked to end: " << ::testing::PrintToString(prompt_.ids());
        }
        return ::testing::AssertionSuccess();
    }
    void close() {
        dialog_.reset();
        program_.reset();
    }

    app::CCorvelVivevDlg* dialog() { return dialog_.get(); }
    ui::testing::ScriptedPrompt& prompt() { return prompt_; }
    std::vector<int>& exitCodes() { return exitCodes_; }

private:
    ScopedNamedObjects objects_{"gui"};
    ui::testing::ScriptedPrompt prompt_;
    ui::testing::PromptScope scope_;
    std::unique_ptr<app::Program> program_;
    std::unique_ptr<app::CCorvelVivevDlg> dialog_;
    std::vector<int> exitCodes_;
};

}  // namespace vivev::test
