#pragma once
// The pages' two-column property lists: report view, no header, no scroll bars, grid lines and
// full-row selection, each column half of the client width.

#include <QTableWidget>

namespace vivev::ui {

class ReportList : public QTableWidget {
    Q_OBJECT
public:
    explicit ReportList(QWidget* parent);

    void clearItems();
    // Appends a row; returns its index.
    int addRow(const QString& label, const QString& value);
    QString label(int row) const;
    QString value(int row) const;
    // One tip for the whole list, rows included (item views show only their items' own tips).
    void setListToolTip(const QString& tip);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace vivev::ui
