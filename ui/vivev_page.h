#pragma once
// The flash tab "Vivev (X:)": size, free space and label; format; open in the file manager
// (dialog 145).

#include <QWidget>

#include "ui/shell_context.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vivev::ui {

class ReportList;

class CVivev : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 145;
    static constexpr int kListId = 1012;
    static constexpr int kFormatId = 1014;
    static constexpr int kOpenId = 1016;
    static constexpr int kLabelId = 1017;
    static constexpr int kComputeFreeId = 1018;

    CVivev(ShellContext& context, QWidget* parent);

    void setDriveLetter(char letter) { driveLetter_ = letter; }
    char driveLetter() const { return driveLetter_; }
    void setSizeText(const QString& text) { sizeText_ = text; }
    const QString& freeText() const { return freeText_; }

    // Free space, then the list and the label box.
    void Refresh();
    void ComputeFreeSpace();
    void FillList();

    ReportList* list() const { return list_; }
    QLineEdit* labelEdit() const { return label_; }
    QPushButton* formatButton() const { return format_; }
    QPushButton* openButton() const { return open_; }

public slots:
    void OnFormat();
    void OnOpen();

private:
    ShellContext& context_;
    char driveLetter_ = 0;
    QString sizeText_;
    QString freeText_;
    ReportList* list_;
    QLineEdit* label_;
    QLabel* labelHint_;
    QPushButton* format_;
    QPushButton* open_;
    QPushButton* computeFree_;
};

}  // namespace vivev::ui
