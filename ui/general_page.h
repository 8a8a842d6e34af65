#pragma once
// The "Устройство" tab: the picked token's properties (dialog 143).

#include <QWidget>

#include "ui/logic/shell_ports.h"

namespace vivev::ui {

class ReportList;

class CGeneral : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 143;
    static constexpr int kListId = 1005;

    explicit CGeneral(QWidget* parent);

    // Rewrites the seven rows; returns them so the main window can hand the size texts on.
    std::array<InfoRow, kInfoRowCount> Fill(const TokenFacts& token);

    ReportList* list() const { return list_; }

private:
    ReportList* list_;
};

}  // namespace vivev::ui
