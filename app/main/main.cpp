// vivev-gui: the desktop utility for Tessora Vivev tokens.

#include <QApplication>
#include <QFileInfo>
#include <cstdlib>

#include "app/main_dialog.h"
#include "app/program.h"
#include "app/single_instance.h"
#include "device/messages.h"
#include "platform/sim/sim_host.h"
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

    // The simulated machine is the host until this platform's own adapters for real tokens exist.
    vivev::platform::sim::SimHost host;
    vivev::app::Program program(host.host());

    int result = 0;
    {
        vivev::app::CCorvelVivevDlg dialog(program.context(), [](int code) { std::exit(code); });
        prompt.setMainWindow(&dialog);
        instance.SetWindow(&dialog);
        result = dialog.exec();
    }
    vivev::device::SetPrompt(nullptr);
    return result == QDialog::Accepted ? 0 : 0;
}
