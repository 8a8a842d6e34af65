// vivev-gui: the desktop utility for Tessora Vivev tokens.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main_dialog.h"
#include "app/program.h"
#include "app/single_instance.h"
#include "device/language.h"
#include "device/messages.h"
#include "platform/linux/linux_host.h"
#include "platform/machine_view/sim_host.h"
#include "platform/sim/socket_link.h"
#include "ui/logic/main_window_logic.h"
#include "ui/qt_prompt.h"
#include "ui/qt_translations.h"
#include "vivev_version.h"

int main(int argc, char** argv) {
    // The window's texts come from the string table, in the language of VIVEV_LANG or the locale.
    vivev::device::SetLanguage(vivev::device::PickLanguageFromEnvironment());
    // Answered before the toolkit starts, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(vivev::ui::HelpText(vivev::device::CurrentLanguage()).toUtf8().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vivev-gui %s\n", vivev::kVersion);
            return 0;
        }
    }
    QApplication application(argc, argv);
    // Wayland shells match the window to its menu entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessora.Vivev"));
    vivev::device::SetApplicationTitle(
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());
    // Qt's own dialogs and buttons speak the interface's language.
    const auto qtTexts = vivev::ui::InstallQtTranslations(vivev::device::CurrentLanguage());
    const auto ownTexts = vivev::ui::InstallOwnTranslations(vivev::device::CurrentLanguage());

    vivev::app::SingleInstance instance;
    if (!instance.Claim()) {
        return 0;
    }

    vivev::ui::QtPrompt prompt;
    vivev::device::SetPrompt(&prompt);

    // The real machine's tokens, or those of a running vivev-sim when VIVEV_SIM_SOCKET names it.
    std::unique_ptr<vivev::platform::sim::SimHost> sim;
    std::unique_ptr<vivev::platform::linux_host::LinuxMachine> real;
    std::string permissionAdvice;
    if (!qEnvironmentVariableIsEmpty("VIVEV_SIM_SOCKET")) {
        sim = vivev::platform::sim::MakeDaemonHost();
    } else {
        real = std::make_unique<vivev::platform::linux_host::LinuxMachine>();
        permissionAdvice = vivev::ui::PermissionAdviceText(real->permissionProblems(),
                                                           vivev::platform::linux_host::kUdevRulesFile);
    }
    vivev::app::Program program(sim ? sim->host() : real->host());

    {
        vivev::app::CCorvelVivevDlg dialog(program.context(), [](int code) { std::exit(code); });
        prompt.setMainWindow(&dialog);
        instance.SetWindow(&dialog);
        // For demos without a person: VIVEV_SCREENSHOT_DIR makes the window save a picture of each
        // tab there once it is shown, print the paths and close.
        const QString shots = qEnvironmentVariable("VIVEV_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QTimer::singleShot(300, &dialog, [&dialog, shots] {
                QDir().mkpath(shots);
                QTabWidget* tabs = dialog.tabs();
                const int count = tabs != nullptr ? tabs->count() : 0;
                for (int i = 0; i < std::max(count, 1); ++i) {
                    if (count > 0) {
                        tabs->setCurrentIndex(i);
                    }
                    QCoreApplication::processEvents();
                    const QString path = QDir(shots).filePath(QStringLiteral("tab%1.png").arg(i));
                    dialog.grab().save(path);
                    std::printf("%s\n", QDir::toNativeSeparators(path).toLocal8Bit().constData());
                }
                dialog.reject();
            });
        }
        if (!permissionAdvice.empty()) {
            // Without the rule the token would look absent; say which node and what to do.
            std::fprintf(stderr, "%s\n", permissionAdvice.c_str());
            QTimer::singleShot(0, &dialog, [&dialog, permissionAdvice] {
                QMessageBox::warning(&dialog, QCoreApplication::applicationName(),
                                     QString::fromStdString(permissionAdvice));
            });
        }
        dialog.exec();
    }
    vivev::device::SetPrompt(nullptr);
    return 0;  // however the window was closed: the utility has no failure to report by exit code
}
