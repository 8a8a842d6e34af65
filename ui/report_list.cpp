/*
 * Sets up a Qt table as a fixed, read-only list of label and value rows whose two columns always
 * split the visible width. Rows are appended with addRow, read back by index with label and value,
 * and dropped together by clearItems. setListToolTip copies one tip onto the widget and onto each
 * existing item, so it must run again after rows are added.
 */
#include "ui/report_list.h"

#include <QHeaderView>

namespace vivev::ui {

ReportList::ReportList(QWidget* parent) : QTableWidget(0, 2, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control: a keyboard user must not be kept walking its cells.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Users cannot resize the rows, and each row is one text line plus 3 pixels high; a 16-pixel
    // line gives 19-pixel rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 3);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
}

void ReportList::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    // The width is halved with integer division, so a 301-pixel viewport gives two 150-pixel
    // columns and one pixel is left over.
    const int half = viewport()->width() / 2;
    setColumnWidth(0, half);
    setColumnWidth(1, half);
}

void ReportList::clearItems() {
    setRowCount(0);
}

int ReportList::addRow(const QString& label, const QString& value) {
    const int row = rowCount();
    insertRow(row);
    setItem(row, 0, new QTableWidgetItem(label));
    setItem(row, 1, new QTableWidgetItem(value));
    return row;
}

void ReportList::setListToolTip(const QString& tip) {
    setToolTip(tip);
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            if (QTableWidgetItem* it = item(row, column)) {
                it->setToolTip(tip);
            }
        }
    }
}

QString ReportList::label(int row) const {
    const QTableWidgetItem* it = item(row, 0);
    // A row past the end, or a cell with no item, gives an empty string instead of failing.
    return it != nullptr ? it->text() : QString();
}

QString ReportList::value(int row) const {
    const QTableWidgetItem* it = item(row, 1);
    return it != nullptr ? it->text() : QString();
}

}  // namespace vivev::ui
