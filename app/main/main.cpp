// vivev-gui: the desktop utility for Tessora Vivev tokens.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/main_dialog.h"
#include "app/program.h"
#include "app/single_instance.h"
#include "device/messages.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/socket_link.h"
#include "ui/qt_prompt.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vivev::device::SetApplicationTitle(
        QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString());

    vivev::app::SingleInstance instance;
    if (!instance.Claim()) {
        return 0;
    }

    vivev::ui::QtPrompt prompt;
    vivev::device::SetPrompt(&prompt);

    // The tokens of a running vivev-sim, seen as a simulated machine, until this platform's own
    // adapters for real tokens exist. Without a daemon the machine has no tokens.
    auto host = vivev::platform::sim::MakeDaemonHost();
    vivev::app::Program program(host->host());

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
        dialog.exec();
    }
    vivev::device::SetPrompt(nullptr);
    return 0;  // however the window was closed: the utility has no failure to report by exit code
}
