#pragma once
// Dialog templates are laid out in dialog units; they become pixels through the dialog font's base
// units, so a window keeps its designed proportions with whatever font renders it.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace vivev::ui {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int x(int du) const { return (du * baseX_ + 2) / 4; }
    int y(int du) const { return (du * baseY_ + 4) / 8; }
    QRect rect(int left, int top, int width, int height) const {
        return {x(left), y(top), x(width), y(height)};
    }
    QSize size(int width, int height) const { return {x(width), y(height)}; }

    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

private:
    int baseX_ = 6;
    int baseY_ = 13;
};

// The dialog font of the templates ("MS Shell Dlg" 8) with this system's nearest equivalents.
QFont ShellDialogFont();
// The PIN dialog's font ("MS Sans Serif" 8).
QFont SansSerifDialogFont();

// A template text from the string table.
QString Text(std::uint32_t id);

// Tags a control with its template id: the object name is the decimal id.
void SetControlId(QWidget* widget, int id);

// What assistive technology announces for a control: its visible label's text (mnemonic marks
// dropped) as the name, and the description given, or the name again.
void SetAccessibleText(QWidget* widget, const QString& label, const QString& description = {});

}  // namespace vivev::ui
