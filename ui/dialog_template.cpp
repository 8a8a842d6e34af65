/*
 * Implements the conversion from dialog units to pixels, the two dialog fonts, string-table
 * lookup, id tagging and accessible names. A DialogUnits measures its font once, when it is
 * constructed. Its x and y then scale template coordinates by those base units, so the pages here
 * set their font before they measure it.
 */
#include "ui/dialog_template.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QWidget>

#include "device/string_table.h"

namespace vivev::ui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the Latin alphabet, rounded, as the system computes it.
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Worked example: an alphabet 312 px wide gives 312/26 = 12, then (12+1)/2 = 6, so baseX is 6,
    // and x(4) = (4*6+2)/4 = 6 px.
    baseX_ = std::max(1, (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
}

QFont ShellDialogFont() {
    QFont font;
    font.setFamilies(
        {QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    return font;
}

QFont SansSerifDialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    return font;
}

QString Text(std::uint32_t id) {
    return QString::fromStdString(device::LoadString(id));
}

void SetControlId(QWidget* widget, int id) {
    widget->setObjectName(QString::number(id));
}

void SetAccessibleText(QWidget* widget, const QString& label, const QString& description) {
    QString name = label;
    // Removes each & that is followed by a character other than &. "&Open" becomes "Open", and in
    // "&&x" only the second & is removed, leaving "&x".
    name.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
    name = name.trimmed();
    // The check runs after trimming, so "PIN: " becomes "PIN".
    if (name.endsWith(QLatin1Char(':'))) {
        name.chop(1);
    }
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description.isEmpty() ? name : description);
}

}  // namespace vivev::ui
