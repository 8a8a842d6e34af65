/*
 * Declares the CD-ROM page and the up-down control that belongs to it. CUpDown turns its two arrow
 * buttons and the arrow keys into deltaPos signals. CCD has an OnDeltaPos slot with the same
 * signature. The page's drive letter, size text, free-space text and new size are plain fields
 * that the accessors read and write. Refresh, ComputeFreeSpace and FillList are the page's update
 * steps, and the On* slots handle its buttons. Getters expose the child widgets so callers can
 * reach them directly.
 */
#pragma once
// The CD-ROM tab "CD (X:)": size and free space; open; load an ISO image; change the CD size
// (dialog 144).

#include <QWidget>

#include "ui/shell_context.h"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace vivev::ui {

class ReportList;

// The up-down control: two arrow buttons and the arrow keys; each press reports +1 or -1.
class CUpDown : public QWidget {
    Q_OBJECT
public:
    explicit CUpDown(QWidget* parent);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void deltaPos(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
};

class CCD : public QWidget {
    Q_OBJECT
public:
    // These are the template ids of the dialog and its controls. Given to SetControlId, each one
    // becomes a widget's object name, so a control can be found by its decimal id.
    static constexpr int kDialogId = 144;
    static constexpr int kListId = 1007;
    static constexpr int kLoadIsoId = 1009;
    static constexpr int kGroupId = 1010;
    static constexpr int kOpenId = 1011;
    static constexpr int kResizeId = 1019;
    static constexpr int kUpDownId = 1020;
    static constexpr int kSizeEditId = 1022;

    CCD(ShellContext& context, QWidget* parent);

    // This only stores the letter and does not redraw anything.
    void setDriveLetter(char letter) { driveLetter_ = letter; }
    char driveLetter() const { return driveLetter_; }
    void setSizeText(const QString& text) { sizeText_ = text; }
    const QString& freeText() const { return freeText_; }
    std::int32_t newSize() const { return newSize_; }

    void Refresh();
    void ComputeFreeSpace();
    void FillList();

    ReportList* list() const { return list_; }
    CUpDown* upDown() const { return upDown_; }
    QLineEdit* sizeEdit() const { return sizeEdit_; }
    QPushButton* loadIsoButton() const { return loadIso_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* resizeButton() const { return resize_; }

public slots:
    void OnDeltaPos(int delta);
    void OnLoadIso();
    void OnOpen();
    void OnResize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShellContext& context_;
    // Holds 0 until setDriveLetter is called.
    char driveLetter_ = 0;
    std::int32_t newSize_;
    QString sizeText_;
    QString freeText_;
    ReportList* list_;
    QPushButton* loadIso_;
    QPushButton* open_;
    QPushButton* resize_;
    CUpDown* upDown_;
    QLineEdit* sizeEdit_;
};

}  // namespace vivev::ui
