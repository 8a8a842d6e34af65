#pragma once
// The administrator PIN dialog (dialog 146). It only collects the text; the caller checks it.

#include <QDialog>
#include <string>

#include "smartcard/admin_check.h"

class QLineEdit;
class QPushButton;

namespace vivev::ui {

class CEnterPIN : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 146;
    static constexpr int kPinEditId = 1028;
    // The PIN is read into a buffer of 260 characters with its terminator.
    static constexpr int kMaxPinChars = static_cast<int>(smartcard::kPinInputMaxChars);

    explicit CEnterPIN(QWidget* parent = nullptr);
    // Wipes the PIN it kept.
    ~CEnterPIN() override;

    // Empty until OK is pressed; OK also wipes and clears the line edit.
    const std::u16string& pin() const { return pin_; }

    QLineEdit* pinEdit() const { return edit_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

public slots:
    void accept() override;

private:
    std::u16string pin_;
    QLineEdit* edit_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

}  // namespace vivev::ui
