/*
 * Draws the program's icon in code and builds the fixed-size about box. The token picture is
 * painted at three sizes into one QIcon. The dialog is laid out in dialog units from the shell
 * font, with that icon, a version line and a default OK button that accepts the dialog.
 */
#include "ui/about_dlg.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "device/string_table.h"
#include "ui/dialog_template.h"

namespace vivev::ui {
namespace {

// Every coordinate is a fraction of side, so the same drawing scales to each icon size. The body
// is drawn after the connector and overlaps its lower edge, hiding the join.
QPixmap DrawToken(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    // Connector.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xB0, 0xB4, 0xBA));
    painter.drawRect(QRectF(s * 0.36, s * 0.02, s * 0.28, s * 0.22));
    // Body.
    QPainterPath body;
    body.addRoundedRect(QRectF(s * 0.18, s * 0.2, s * 0.64, s * 0.76), s * 0.1, s * 0.1);
    painter.setBrush(QColor(0x1F, 0x4E, 0x8C));
    painter.drawPath(body);
    // Light.
    painter.setBrush(QColor(0x7F, 0xD6, 0x5A));
    painter.drawEllipse(QRectF(s * 0.44, s * 0.74, s * 0.12, s * 0.12));
    // Mark.
    QFont font = painter.font();
    font.setBold(true);
    // Keeps small sizes readable. At side 16, 16 × 0.26 gives 4 pixels, which is raised to 6.
    font.setPixelSize(std::max(6, static_cast<int>(s * 0.26)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(s * 0.18, s * 0.3, s * 0.64, s * 0.36), Qt::AlignCenter, QStringLiteral("TV"));
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
    QIcon icon;
    // QIcon picks among these three pixmaps when a size is requested.
    for (const int side : {16, 32, 48}) {
        icon.addPixmap(DrawToken(side));
    }
    return icon;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QString::number(kDialogId));
    setFont(ShellDialogFont());
    setWindowTitle(Text(device::IDS_UI_ABOUT_CAPTION));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const DialogUnits du(font());
    setFixedSize(du.size(170, 62));

    auto* icon = new QLabel(this);
    const QRect iconRect = du.rect(14, 14, 21, 20);
    icon->setGeometry(iconRect);
    // Uses the shorter side of the rectangle so the square picture fits inside it.
    icon->setPixmap(ApplicationIcon().pixmap(std::min(iconRect.width(), iconRect.height())));

    auto* version = new QLabel(Text(device::IDS_UI_ABOUT_VERSION), this);
    version->setGeometry(du.rect(42, 14, 114, 8));

    auto* ok = new QPushButton(Text(device::IDS_UI_OK), this);
    SetControlId(ok, 1);
    ok->setGeometry(du.rect(113, 41, 50, 14));
    ok->setDefault(true);
    // The version text is given as the button's accessible description.
    SetAccessibleText(ok, ok->text(), version->text());
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vivev::ui
