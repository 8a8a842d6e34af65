/*
 * CD-ROM page of the shell: a two-row list of the partition's size and free space, plus buttons to
 * load an ISO image, open the drive and resize the partition. Each button calls a shell operation
 * with the device, admin check, image files and file system held in the shared context; those
 * operations show their own messages. The new size is kept in newSize_, changed only by the
 * up-down control through StepCdSize, and shown in a read-only box. ProgressDisplay is the
 * IIsoProgress given to LoadIsoImage: it shows a wait cursor and a modal percentage dialog,
 * redrawn only when ProgressPace says an update is due.
 */
#include "ui/cd_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>

#include "device/string_table.h"
#include "ui/dialog_template.h"
#include "ui/logic/cd_logic.h"
#include "ui/logic/shell_operations.h"
#include "ui/report_list.h"

namespace vivev::ui {
namespace {

// The wait cursor and a modal progress display while an image is written. Between chunks it is
// redrawn, and the window's pending paint events handled, a few times a second: doing that for every
// 64 KiB run cost more than the write itself.
class ProgressDisplay final : public IIsoProgress {
public:
    explicit ProgressDisplay(QWidget* owner) : owner_(owner) {}
    // Ending in the destructor restores the cursor and removes the dialog whenever the handler's
    // local display goes out of scope, even if the load stops early.
    ~ProgressDisplay() override { End(); }

    // busy_ records that this display set the wait cursor, so End only restores a cursor it
    // changed. With no cancel button the write cannot be interrupted. The range is a percentage; a
    // minimum duration of 0 shows the dialog at once; and turning off auto close and auto reset
    // keeps it open at 100%.
    void Begin(std::uint64_t totalBytes) override {
        SetWaitCursor(true);
        busy_ = true;
        dialog_ = new QProgressDialog(owner_);
        dialog_->setObjectName(QStringLiteral("isoProgress"));
        dialog_->setWindowTitle(Text(device::IDS_CAPTION));
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setCancelButton(nullptr);
        dialog_->setRange(0, 100);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumWidth(DialogUnits(owner_->font()).x(180));
        clock_.start();
        // A fresh pace for each image, so timing from an earlier load does not suppress the first
        // redraws.
        pace_ = ProgressPace();
        dialog_->show();
        // Draws the 0% state straight away.
        Advance(0, totalBytes);
    }

    void Advance(std::uint64_t doneBytes, std::uint64_t totalBytes) override {
        // Calls before Begin or after End do nothing.
        if (dialog_ == nullptr) {
            return;
        }
        // Seconds since Begin, used both to pace redraws and for the text that IsoProgressText
        // builds.
        const double seconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        if (!pace_.Due(seconds, doneBytes, totalBytes)) {
            return;
        }
        dialog_->setLabelText(Text(device::IDS_UI_ISO_PROGRESS) + QLatin1Char('\n') +
                              QString::fromStdString(IsoProgressText(doneBytes, totalBytes, seconds)));
        dialog_->setValue(IsoProgressPercent(doneBytes, totalBytes));
        // Paint events are handled, but clicks and keys are held back until the write finishes.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    // Safe to call twice: the pointer is cleared and busy_ reset, so the destructor's call after
    // an explicit End does nothing.
    void End() override {
        if (dialog_ != nullptr) {
            dialog_->close();
            delete dialog_;
            dialog_ = nullptr;
        }
        if (busy_) {
            busy_ = false;
            SetWaitCursor(false);
        }
    }

private:
    QWidget* owner_;
    QProgressDialog* dialog_ = nullptr;
    QElapsedTimer clock_;
    ProgressPace pace_;
    bool busy_ = false;
};

}  // namespace

CUpDown::CUpDown(QWidget* parent) : QWidget(parent) {
    // Focus stays on this control and not on its arrow buttons, so the Up and Down keys always
    // reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setFocusPolicy(Qt::NoFocus);
    // Holding an arrow repeats the step.
    up_->setAutoRepeat(true);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setFocusPolicy(Qt::NoFocus);
    down_->setAutoRepeat(true);
    connect(up_, &QToolButton::clicked, this, [this] { emit deltaPos(1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit deltaPos(-1); });
}

void CUpDown::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // With an odd height the lower button gets the extra pixel: a height of 15 gives 7 above and 8
    // below.
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

void CUpDown::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) {
        emit deltaPos(1);
    } else if (event->key() == Qt::Key_Down) {
        emit deltaPos(-1);
    } else {
        // Other keys, such as Tab, keep their default handling.
        QWidget::keyPressEvent(event);
    }
}

CCD::CCD(ShellContext& context, QWidget* parent)
    : QWidget(parent), context_(context), newSize_(kCdSizeMinMiB) {
    setFont(ShellDialogFont());
    const DialogUnits du(font());
    setFixedSize(du.size(218, 163));

    list_ = new ReportList(this);
    SetControlId(list_, kListId);
    list_->setGeometry(du.rect(7, 7, 204, 46));

    // The group box frames the actions; it is drawn beneath them.
    auto* group = new QGroupBox(Text(device::IDS_UI_CD_ACTIONS), this);
    SetControlId(group, kGroupId);
    group->setGeometry(du.rect(7, 59, 204, 91));

    loadIso_ = new QPushButton(Text(device::IDS_UI_LOAD_ISO), this);
    SetControlId(loadIso_, kLoadIsoId);
    loadIso_->setGeometry(du.rect(126, 78, 78, 14));
    loadIso_->setAutoDefault(false);

    open_ = new QPushButton(Text(device::IDS_UI_OPEN), this);
    SetControlId(open_, kOpenId);
    open_->setGeometry(du.rect(15, 78, 78, 14));
    open_->setAutoDefault(false);

    resize_ = new QPushButton(Text(device::IDS_UI_RESIZE_CD), this);
    SetControlId(resize_, kResizeId);
    resize_->setGeometry(du.rect(16, 118, 78, 14));
    resize_->setAutoDefault(false);

    auto* sizeLabel = new QLabel(Text(device::IDS_UI_SIZE_MIB), this);
    sizeLabel->setGeometry(du.rect(127, 109, 49, 8));

    sizeEdit_ = new QLineEdit(QString::number(newSize_), this);
    SetControlId(sizeEdit_, kSizeEditId);
    sizeEdit_->setGeometry(du.rect(127, 119, 49, 14));
    sizeEdit_->setReadOnly(true);
    sizeEdit_->setAlignment(Qt::AlignCenter);
    // The filter redirects focus away from the read-only box.
    sizeEdit_->installEventFilter(this);

    upDown_ = new CUpDown(this);
    SetControlId(upDown_, kUpDownId);
    upDown_->setGeometry(du.rect(176, 118, 11, 15));

    SetAccessibleText(
        list_, Text(device::IDS_UI_CD_ROW_SIZE) + QStringLiteral(", ") + Text(device::IDS_UI_ROW_FREE));
    SetAccessibleText(loadIso_, loadIso_->text(), group->title());
    SetAccessibleText(open_, open_->text(), group->title());
    SetAccessibleText(resize_, resize_->text(), group->title());
    SetAccessibleText(sizeEdit_, sizeLabel->text());
    SetAccessibleText(upDown_, sizeLabel->text());
    // The arrows are reached by the Up and Down keys on the control; named for a pointer user.
    SetAccessibleText(
        upDown_->upButton(),
        QCoreApplication::translate("vivev-gui", "Increase the CD-ROM size by %1 MiB").arg(kCdSizeStepMiB));
    SetAccessibleText(
        upDown_->downButton(),
        QCoreApplication::translate("vivev-gui", "Decrease the CD-ROM size by %1 MiB").arg(kCdSizeStepMiB));
    // The label's mnemonic moves focus to the up-down control, which is what changes the size.
    sizeLabel->setBuddy(upDown_);
    // Keyboard order as the buttons stand: left before right, top before bottom.
    setTabOrder(list_, open_);
    setTabOrder(open_, loadIso_);
    setTabOrder(loadIso_, resize_);
    setTabOrder(resize_, upDown_);

    connect(upDown_, &CUpDown::deltaPos, this, &CCD::OnDeltaPos);
    connect(loadIso_, &QPushButton::clicked, this, &CCD::OnLoadIso);
    connect(open_, &QPushButton::clicked, this, &CCD::OnOpen);
    connect(resize_, &QPushButton::clicked, this, &CCD::OnResize);
    FillList();
}

bool CCD::eventFilter(QObject* watched, QEvent* event) {
    // The size box only shows the value; focus goes on to the up-down control.
    if (watched == sizeEdit_ && event->type() == QEvent::FocusIn) {
        upDown_->setFocus(Qt::OtherFocusReason);
        // Returning true consumes the focus event, so the box never keeps focus.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CCD::OnDeltaPos(int delta) {
    // StepCdSize computes the new value from the current one; the box only displays newSize_.
    newSize_ = StepCdSize(newSize_, delta);
    sizeEdit_->setText(QString::number(newSize_));
}

void CCD::Refresh() {
    ComputeFreeSpace();
    FillList();
}

void CCD::ComputeFreeSpace() {
    // A letter of 0 means no drive. Both that and an unreadable drive show "0".
    const auto text = driveLetter_ != 0 ? FreeSpaceOfDrive(context_.fileSystem, driveLetter_) : std::nullopt;
    freeText_ = text ? QString::fromStdString(*text) : QStringLiteral("0");
}

void CCD::FillList() {
    // Cleared first so repeated fills do not stack rows.
    list_->clearItems();
    list_->addRow(Text(device::IDS_UI_CD_ROW_SIZE), sizeText_);
    list_->addRow(Text(device::IDS_UI_ROW_FREE), freeText_);
    list_->setListToolTip(QString::fromStdString(PlaceOfDriveText(context_.places, driveLetter_)));
}

void CCD::OnLoadIso() {
    // Built on the top-level window so the modal progress dialog covers it. It is destroyed when
    // the handler returns, which ends the display. The result is not needed here because
    // LoadIsoImage shows its own messages.
    ProgressDisplay progress(window());
    LoadIsoImage(context_.device, context_.adminCheck, context_.imageFiles, progress, driveLetter_);
}

void CCD::OnOpen() {
    OpenDriveInFileManager(context_.fileSystem, driveLetter_);
}

void CCD::OnResize() {
    // SetWaitCursor is passed for the operation to use during the resize. Free space and the list
    // are refreshed only after a successful resize.
    if (ResizeCdPartition(context_.device, context_.adminCheck, driveLetter_, newSize_, SetWaitCursor)) {
        ComputeFreeSpace();
        FillList();
    }
}

}  // namespace vivev::ui
