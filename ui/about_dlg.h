#pragma once
// The about box (dialog 100).

#include <QDialog>
#include <QIcon>

namespace vivev::ui {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 100;
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Icon 128: the program's icon, drawn so the program carries no image files.
QIcon ApplicationIcon();

}  // namespace vivev::ui
