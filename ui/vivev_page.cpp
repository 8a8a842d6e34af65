/*
 * Builds the Qt flash-drive page from the shell dialog font's dialog units: a drive picture, a
 * label box with a hint, a two-row list of flash size and free space, and format and open buttons.
 * The owner sets the drive letter and the size text, then calls Refresh. Refresh recomputes the
 * free-space text, then refills the list and reads the drive's volume label into the box. Format
 * and open go through the shared shell operations using the ports in ShellContext. SetWaitCursor,
 * defined here, is the busy hook handed to the format.
 */
#include "ui/vivev_page.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "device/messages.h"
#include "device/string_table.h"
#include "ui/dialog_template.h"
#include "ui/logic/label_encoding.h"
#include "ui/logic/shell_operations.h"
#include "ui/report_list.h"

namespace vivev::ui {

void SetWaitCursor(bool busy) {
    if (busy) {
        // Qt stacks override cursors, so each call with true needs one matching call with false
        // before the normal cursor returns.
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

CVivev::CVivev(ShellContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setFont(ShellDialogFont());
    const DialogUnits du(font());
    // The page keeps the template's fixed size of 218 by 163 dialog units, converted to pixels
    // through the font just set.
    setFixedSize(du.size(218, 163));

    auto* picture = new QLabel(this);
    const QRect pictureRect = du.rect(9, 20, 15, 13);
    picture->setGeometry(pictureRect);
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(pictureRect.size()));

    label_ = new QLineEdit(this);
    SetControlId(label_, kLabelId);
    label_->setGeometry(du.rect(47, 22, 164, 14));
    // A FAT volume label holds 11 characters of the DOS code page.
    label_->setMaxLength(static_cast<int>(kMaxLabelChars));
    label_->setToolTip(Text(device::IDS_UI_LABEL_HINT));

    labelHint_ = new QLabel(Text(device::IDS_UI_LABEL_HINT), this);
    labelHint_->setGeometry(du.rect(47, 38, 164, 10));
    QFont hintFont = labelHint_->font();
    // The hint is drawn at 90% of the page font's point size and disabled, which greys it as a
    // secondary note.
    hintFont.setPointSizeF(hintFont.pointSizeF() * 0.9);
    labelHint_->setFont(hintFont);
    labelHint_->setEnabled(false);

    list_ = new ReportList(this);
    SetControlId(list_, kListId);
    list_->setGeometry(du.rect(7, 56, 204, 46));

    format_ = new QPushButton(Text(device::IDS_UI_FORMAT), this);
    SetControlId(format_, kFormatId);
    format_->setGeometry(du.rect(15, 127, 78, 14));
    format_->setAutoDefault(false);

    open_ = new QPushButton(Text(device::IDS_UI_OPEN), this);
    SetControlId(open_, kOpenId);
    open_->setGeometry(du.rect(124, 126, 78, 14));
    open_->setAutoDefault(false);

    computeFree_ = new QPushButton(Text(device::IDS_UI_COMPUTE_FREE), this);
    SetControlId(computeFree_, kComputeFreeId);
    computeFree_->setGeometry(du.rect(23, 138, 6, 6));
    // The button stays hidden in a 6 by 6 unit rectangle; its clicked signal is still connected to
    // Refresh below.
    computeFree_->setVisible(false);

    SetAccessibleText(label_, Text(device::IDS_UI_LABEL_HINT));
    SetAccessibleText(
        list_, Text(device::IDS_UI_ROW_FLASH_SIZE) + QStringLiteral(", ") + Text(device::IDS_UI_ROW_FREE));
    SetAccessibleText(format_, format_->text());
    SetAccessibleText(open_, open_->text());
    SetAccessibleText(computeFree_, computeFree_->text());

    connect(format_, &QPushButton::clicked, this, &CVivev::OnFormat);
    connect(open_, &QPushButton::clicked, this, &CVivev::OnOpen);
    connect(computeFree_, &QPushButton::clicked, this, [this] { Refresh(); });
}

void CVivev::Refresh() {
    ComputeFreeSpace();
    FillList();
}

void CVivev::ComputeFreeSpace() {
    // With no drive letter the free text is emptied and no lookup is made.
    if (driveLetter_ == 0) {
        freeText_.clear();
        return;
    }
    const auto text = FreeSpaceOfDrive(context_.fileSystem, driveLetter_);
    // A failed lookup, an empty optional, also leaves the free text empty.
    freeText_ = text ? QString::fromStdString(*text) : QString();
}

void CVivev::FillList() {
    try {
        // Starting from zero rows keeps exactly two rows, flash size first and free space second.
        list_->clearItems();
        list_->addRow(Text(device::IDS_UI_ROW_FLASH_SIZE), sizeText_);
        list_->addRow(Text(device::IDS_UI_ROW_FREE), freeText_);
        // The tip is set after the rows exist, because setListToolTip only reaches items already
        // in the list.
        list_->setListToolTip(QString::fromStdString(PlaceOfDriveText(context_.places, driveLetter_)));
        label_->setText(driveLetter_ != 0
                            ? QString::fromStdString(VolumeLabelOfDrive(context_.fileSystem, driveLetter_))
                            : QString());
    } catch (...) {
        device::ShowInfoMessage(device::IDS_INTERNAL_ERROR);
    }
}

void CVivev::OnFormat() {
    const QString label = label_->text();
    // QString holds UTF-16, so its code units are copied straight into a u16string of the same
    // length.
    const std::u16string label16(reinterpret_cast<const char16_t*>(label.utf16()),
                                 static_cast<std::size_t>(label.size()));
    const FormatOutcome outcome =
        FormatFlashPartition(context_.device, context_.system, driveLetter_, label16, SetWaitCursor);
    // Any outcome other than Done leaves the box, the free text and the list as they were.
    if (outcome != FormatOutcome::Done) {
        return;
    }
    label_->setText(label);
    // Free space is recomputed first, because FillList only shows the stored text.
    ComputeFreeSpace();
    FillList();
}

void CVivev::OnOpen() {
    OpenDriveInFileManager(context_.fileSystem, driveLetter_);
}

}  // namespace vivev::ui
