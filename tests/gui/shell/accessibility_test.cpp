// What assistive technology meets: every control that takes input is named and described, the PIN
// field is announced as a password field, and a whole format can be done from the keyboard alone.

#include <QAccessible>
#include <QApplication>
#include <QTabBar>
#include <QToolButton>

#include "device/language.h"
#include "tests/gui/shell/gui_fixture.h"
#include "ui/cd_page.h"
#include "ui/qt_translations.h"

namespace vivev::gui_testing {
namespace {

bool Interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::EditableText:
        case QAccessible::ComboBox:
        case QAccessible::PageTab:
        case QAccessible::PageTabList:
        case QAccessible::Table:
        case QAccessible::List:
        case QAccessible::SpinBox:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
            return true;
        default:
            return false;
    }
}

// Walks the accessible tree under `root`; lists every visible interactive element without a name
// or without a description.
void Walk(QAccessibleInterface* node, QStringList& unnamed, int& interactive) {
    if (node == nullptr || !node->isValid() || node->state().invisible) {
        return;
    }
    if (Interactive(node->role())) {
        ++interactive;
        const QString name = node->text(QAccessible::Name);
        // Tabs are named by their own text, and the tab row by its tabs (walked below); widgets need a
        // description as well.
        const bool row = node->role() == QAccessible::PageTabList;
        const bool needsDescription = node->role() != QAccessible::PageTab && !row &&
                                      node->object() != nullptr && node->object()->isWidgetType();
        if ((!row && name.trimmed().isEmpty()) ||
            (needsDescription && node->text(QAccessible::Description).trimmed().isEmpty())) {
            unnamed << QStringLiteral("%1 role %2 (%3)")
                           .arg(node->object() ? node->object()->metaObject()->className() : "?")
                           .arg(static_cast<int>(node->role()))
                           .arg(node->object() ? node->object()->objectName() : QString());
        }
    }
    if (node->role() == QAccessible::ComboBox) {
        return;  // its popup list belongs to it and is named by its lines
    }
    for (int i = 0; i < node->childCount(); ++i) {
        Walk(node->child(i), unnamed, interactive);
    }
}

class AccessibilityTest : public ShellFixture {
protected:
    void SetUp() override {
        device_.AddToken('E', 'F', 'E');
        fs_.freeBytes['F'] = 150ull << 20;
        fs_.labels['F'] = u"OLD";
        fs_.freeBytes['E'] = 0;
        Open();
    }
};

TEST_F(AccessibilityTest, EveryControlOnEveryTabIsNamedAndDescribed) {
    for (int tab = 0; tab < dlg().tabs()->count(); ++tab) {
        SCOPED_TRACE(dlg().tabs()->tabText(tab).toStdString());
        dlg().tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        QStringList unnamed;
        int interactive = 0;
        Walk(QAccessible::queryAccessibleInterface(&dlg()), unnamed, interactive);
        EXPECT_GE(interactive, 5);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("; ")).toStdString();
    }
}

TEST_F(AccessibilityTest, ThePinFieldIsAnnouncedAsAPasswordFieldByItsPrompt) {
    ui::CEnterPIN dialog(&dlg());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(dialog.pinEdit());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_TRUE(field->state().passwordEdit);
    EXPECT_EQ(field->text(QAccessible::Name), "Введите PIN-код администратора");
    QStringList unnamed;
    int interactive = 0;
    Walk(QAccessible::queryAccessibleInterface(&dialog), unnamed, interactive);
    EXPECT_EQ(interactive, 3);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("; ")).toStdString();
    dialog.reject();
}

// Tab moves through the controls in the order they stand; a format is done with keys only.
TEST_F(AccessibilityTest, AFormatDoneFromTheKeyboardAlone) {
    dlg().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg()));
    dlg().tabs()->tabBar()->setFocus();
    // To the flash tab with the arrow keys, as a tab bar is walked.
    for (int i = 0; i < dlg().flashTabIndex(); ++i) {
        QTest::keyClick(dlg().tabs()->tabBar(), Qt::Key_Right);
    }
    ASSERT_EQ(dlg().tabs()->currentIndex(), dlg().flashTabIndex());

    auto* page = dlg().vivev();
    QWidget* focused = nullptr;
    QStringList order;
    for (int i = 0; i < 12 && focused != page->formatButton(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focused = QApplication::focusWidget();
        order << (focused ? focused->accessibleName() : QStringLiteral("(none)"));
        if (focused == page->labelEdit()) {
            QTest::keyClicks(focused, "KEYS");
        }
    }
    ASSERT_EQ(focused, page->formatButton()) << order.join(QStringLiteral(" > ")).toStdString();
    // The label box comes before the list and the buttons, as they stand on the page.
    EXPECT_EQ(order.indexOf(page->labelEdit()->accessibleName()), 0)
        << order.join(QStringLiteral(" > ")).toStdString();
    prompt_.answers.push_back(device::MessageAnswer::Ok);
    QTest::keyClick(focused, Qt::Key_Space);
    ASSERT_EQ(prompt_.ids(), Ids{281});
    ASSERT_EQ(device_.formatCalls.size(), 1u);
    EXPECT_EQ(device_.formatCalls[0].second, "KEYS");
}

// The Qt program's own texts come from its translations compiled at build time: Russian by default,
// English as the code writes them; the --help text too, before any application object exists.
TEST_F(AccessibilityTest, TheProgramsOwnTextsFollowTheLanguage) {
    struct Case {
        device::UiLanguage language;
        const char* up;
        const char* down;
        const char* help;
    };
    const Case cases[] = {
        {device::UiLanguage::Russian, "Увеличить размер CD-ROM на 128 МиБ",
         "Уменьшить размер CD-ROM на 128 МиБ", "Использование: vivev-gui [ПАРАМЕТРЫ]\n"},
        {device::UiLanguage::English, "Increase the CD-ROM size by 128 MiB",
         "Decrease the CD-ROM size by 128 MiB", "Usage: vivev-gui [OPTIONS]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(device::LanguageCode(c.language));
        EXPECT_TRUE(ui::HelpText(c.language).contains(QString::fromUtf8(c.help)));
        device::SetLanguage(c.language);
        const auto translator = ui::InstallOwnTranslations(c.language);
        EXPECT_EQ(translator != nullptr, c.language == device::UiLanguage::Russian);
        Open();
        EXPECT_EQ(dlg().cd()->upDown()->upButton()->accessibleName(), QString::fromUtf8(c.up));
        EXPECT_EQ(dlg().cd()->upDown()->downButton()->accessibleName(), QString::fromUtf8(c.down));
        dialog_.reset();
    }
    device::SetLanguage(device::UiLanguage::Russian);
}

}  // namespace
}  // namespace vivev::gui_testing
