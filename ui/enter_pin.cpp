/*
 * Builds the modal PIN dialog from its template geometry and moves the typed PIN out of the line
 * edit when OK is pressed. The constructor places every control in dialog units of the sans-serif
 * font and wires OK to accept and Cancel to reject. accept copies at most kMaxPinChars UTF-16
 * units into pin_, zeroes the text buffer, clears the edit and then closes the dialog. The
 * destructor zeroes pin_ again, so the kept PIN lasts only as long as the dialog.
 */
#include "ui/enter_pin.h"

#include <algorithm>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "device/string_table.h"
#include "ui/dialog_template.h"

namespace vivev::ui {

CEnterPIN::CEnterPIN(QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(kDialogId));
    setFont(SansSerifDialogFont());
    setWindowTitle(Text(device::IDS_UI_PIN_CAPTION));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    const DialogUnits du(font());
    // The size is 187 by 74 dialog units. With base units 6 and 13 that is (187*6+2)/4 = 281 by
    // (74*13+4)/8 = 120 pixels.
    setFixedSize(du.size(187, 74));

    auto* prompt = new QLabel(Text(device::IDS_UI_PIN_PROMPT), this);
    prompt->setGeometry(du.rect(35, 10, 117, 8));

    edit_ = new QLineEdit(this);
    SetControlId(edit_, kPinEditId);
    edit_->setGeometry(du.rect(35, 26, 117, 14));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setAlignment(Qt::AlignCenter);
    // This is the same limit that accept applies to its copy.
    edit_->setMaxLength(kMaxPinChars);
    prompt->setBuddy(edit_);

    ok_ = new QPushButton(Text(device::IDS_UI_OK), this);
    // Ids 1 and 2 are the usual OK and Cancel command ids of dialog templates.
    SetControlId(ok_, 1);
    ok_->setGeometry(du.rect(37, 53, 50, 14));
    ok_->setDefault(true);

    cancel_ = new QPushButton(Text(device::IDS_UI_CANCEL), this);
    SetControlId(cancel_, 2);
    cancel_->setGeometry(du.rect(101, 53, 50, 14));
    // Only OK reacts to Enter, and Cancel does not become the default button when it gets focus.
    cancel_->setAutoDefault(false);

    // Announced as a password field by its echo mode; named by its prompt.
    SetAccessibleText(edit_, prompt->text());
    SetAccessibleText(ok_, ok_->text());
    SetAccessibleText(cancel_, cancel_->text());

    connect(ok_, &QPushButton::clicked, this, &CEnterPIN::accept);
    connect(cancel_, &QPushButton::clicked, this, &CEnterPIN::reject);
    edit_->setFocus();
}

void CEnterPIN::accept() {
    {
        const QString text = edit_->text();
        // The length is capped again, so pin_ never holds more than kMaxPinChars units, whatever
        // the edit holds.
        const auto length = std::min<qsizetype>(text.size(), kMaxPinChars);
        pin_.assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(length));
        // The copy shares the line edit's buffer: wiping it in place wipes the edit's own copy too,
        // which clear() alone would only free.
        auto* chars = const_cast<QChar*>(text.constData());
        std::fill(chars, chars + text.size(), QChar(u'\0'));
    }
    // The block above has ended, so the local copy is gone before the edit is cleared and the
    // dialog closes.
    edit_->clear();
    QDialog::accept();
}

CEnterPIN::~CEnterPIN() {
    // Zeroes the characters in place before the string's memory is released.
    std::fill(pin_.begin(), pin_.end(), u'\0');
}

}  // namespace vivev::ui
