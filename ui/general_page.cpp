/*
 * Builds the device page as a single report list. It fills the list with the seven label and value
 * rows that DeviceInfoRows derives from a token's record.
 */
#include "ui/general_page.h"

#include "device/messages.h"
#include "device/string_table.h"
#include "ui/dialog_template.h"
#include "ui/report_list.h"

namespace vivev::ui {

CGeneral::CGeneral(QWidget* parent) : QWidget(parent) {
    setFont(ShellDialogFont());
    const DialogUnits du(font());
    setFixedSize(du.size(218, 163));
    list_ = new ReportList(this);
    SetControlId(list_, kListId);
    list_->setGeometry(du.rect(7, 10, 204, 75));
    SetAccessibleText(list_, Text(device::IDS_UI_TAB_DEVICE));
}

std::array<InfoRow, kInfoRowCount> CGeneral::Fill(const TokenFacts& token) {
    list_->clearItems();
    // These start value-initialized. If DeviceInfoRows throws, the caller gets empty rows. If
    // addRow throws partway, the caller gets the full rows while the list holds only the rows
    // added so far.
    std::array<InfoRow, kInfoRowCount> rows{};
    try {
        rows = DeviceInfoRows(token.info, token.currentInterface, token.vid, token.pid);
        for (const InfoRow& row : rows) {
            list_->addRow(QString::fromStdString(row.label), QString::fromStdString(row.value));
        }
    } catch (...) {
        device::ShowInfoMessage(device::IDS_INTERNAL_ERROR);
    }
    return rows;
}

}  // namespace vivev::ui
