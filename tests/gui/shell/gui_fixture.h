/*
 * Tests derive from ShellFixture, put tokens, free space, labels and scripted answers into the
 * fakes, and only then call Open, because the dialog reads those fakes while it is built. Members
 * start in declaration order, so prompt_ exists before scope_ and clock_ before system_, and
 * context_ comes after every fake it is built from. The destructor drops the dialog before any
 * fake goes away.
 */
#pragma once
// A main window over scripted parts: the fake wrapper, administrator check, image files and file
// system, a virtual clock for sleeps, and the prompt layer that records every message.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "app/main_dialog.h"
#include "device/string_table.h"
#include "platform/sim/sim_system.h"
#include "tests/fixtures/ui/shell_fakes.h"
#include "ui/cd_page.h"
#include "ui/enter_pin.h"
#include "ui/general_page.h"
#include "ui/report_list.h"
#include "ui/vivev_page.h"

namespace vivev::gui_testing {

using Ids = std::vector<std::uint32_t>;

// Makes `prompt` answer PIN requests through the real PIN dialog: types `pin` and presses OK, or
// presses Cancel when `pin` is empty.
inline void AnswerPinDialogWith(ui::testing::ScriptedPrompt& prompt, std::optional<QString> pin) {
    // The hook holds its own copy of pin, so it outlives this call and runs again on every PIN
    // request.
    prompt.pinHook = [pin]() -> std::optional<std::u16string> {
        ui::CEnterPIN dialog(QApplication::activeWindow());
        // exec() runs a nested event loop, and this zero-delay timer fires inside it, once the
        // dialog is up. The timer's context object is the dialog, so the captured reference is
        // only used while the dialog exists.
        QTimer::singleShot(0, &dialog, [&dialog, pin] {
            if (pin) {
                QTest::keyClicks(dialog.pinEdit(), *pin);
                QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            } else {
                // Only a missing value presses Cancel. An empty string types nothing and presses
                // OK, so the dialog is accepted with an empty PIN.
                QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
            }
        });
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dialog.pin();
    };
}

class ShellFixture : public ::testing::Test {
protected:
    // The application title is set before any dialog exists; some messages use it as their
    // caption.
    ShellFixture() : scope_(prompt_), system_({}, clock_) { device::SetApplicationTitle("vivev-gui"); }
    ~ShellFixture() override { dialog_.reset(); }

    // Open may run again after dialog_.reset(). Each call builds a fresh window over the fakes'
    // current state, and the exit callback records codes instead of ending the process.
    void Open() {
        dialog_ = std::make_unique<app::CCorvelVivevDlg>(context_,
                                                         [this](int code) { exitCodes_.push_back(code); });
        dialog_->show();
        // A failed ASSERT here returns only from Open; the calling test keeps running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    app::CCorvelVivevDlg& dlg() { return *dialog_; }

    QStringList TabTitles() {
        QStringList titles;
        for (int i = 0; i < dlg().tabs()->count(); ++i) {
            titles << dlg().tabs()->tabText(i);
        }
        return titles;
    }

    void AnswerPinDialogWith(std::optional<QString> pin) {
        gui_testing::AnswerPinDialogWith(prompt_, std::move(pin));
    }

    static void SaveScreenshot(QWidget* widget, const QString& name) {
        QDir().mkpath(QStringLiteral(VIVEV_SCREENSHOT_DIR));
        widget->grab().save(QStringLiteral(VIVEV_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    }

    ui::testing::ScriptedPrompt prompt_;
    ui::testing::PromptScope scope_;
    ui::testing::FakeShellDevice device_;
    ui::testing::FakeAdminCheck check_;
    ui::testing::MemoryImageFiles files_;
    ui::testing::FakeFileSystem fs_;
    platform::sim::VirtualClock clock_;
    platform::sim::SimSystem system_;
    ui::ShellContext context_{device_, check_, files_, fs_, system_};
    std::vector<int> exitCodes_;
    std::unique_ptr<app::CCorvelVivevDlg> dialog_;
};

}  // namespace vivev::gui_testing
