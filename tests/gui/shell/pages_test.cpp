/*
 * Drives the flash and CD pages against the fakes: formatting, the label box, ISO loading behind a
 * PIN, the size check and progress window, CD resizing, refusals, and opening the file manager. It
 * also checks the PIN dialog on its own. PagesTest opens the window over one token with CD drive E
 * and flash drive F. ShownWindows and AnyProgressVisible let a test tell whether a progress window
 * appeared at any moment, or was still up when a message came.
 */
#include <QProgressDialog>
#include <algorithm>

#include "tests/gui/shell/gui_fixture.h"

namespace vivev::gui_testing {
namespace {

// Records every window that is shown while it lives, however briefly.
class ShownWindows final : public QObject {
public:
    // Installed on the application, so the filter sees Show events of every object, including
    // windows created and destroyed within one click.
    ShownWindows() { QApplication::instance()->installEventFilter(this); }
    ~ShownWindows() override { QApplication::instance()->removeEventFilter(this); }

    QStringList classes;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Show also reaches child widgets; isWindow keeps top-level windows only.
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            classes << QString::fromLatin1(watched->metaObject()->className());
        }
        // Returning false passes every event on unchanged.
        return false;
    }
};

bool AnyProgressVisible() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* w) {
        // A hidden progress dialog may still exist, so only a visible one counts.
        return w->isVisible() && (qobject_cast<QProgressDialog*>(w) != nullptr);
    });
}

class PagesTest : public ShellFixture {
protected:
    void SetUp() override {
        device_.AddToken('E', 'F', 'E');
        fs_.freeBytes['F'] = 150ull << 20;
        fs_.labels['F'] = u"OLD";
        fs_.freeBytes['E'] = 0;
        Open();
    }
    ui::CVivev& flash() { return *dlg().vivev(); }
    ui::CCD& cd() { return *dlg().cd(); }
};

TEST_F(PagesTest, FormatWithOkFormatsAndReadsTheVolumeBack) {
    dlg().tabs()->setCurrentIndex(dlg().flashTabIndex());
    flash().labelEdit()->setText("Флешка");
    // The formatter writes the label; the file system then reports it in upper case.
    fs_.labels['F'] = u"ФЛЕШКА";
    // 199 MiB free after the format, read back as "199".
    fs_.freeBytes['F'] = 199ull << 20;
    // The queued Ok is taken by the format warning, the only message shown.
    prompt_.answers.push_back(device::MessageAnswer::Ok);
    QTest::mouseClick(flash().formatButton(), Qt::LeftButton);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_FORMAT_WARNING});
    // The caption uses the label as typed, before the file system reports it in upper case.
    EXPECT_EQ(prompt_.messages[0].caption, "Форматировать Флешка (F:)");
    EXPECT_EQ(prompt_.messages[0].buttons, device::MessageButtons::OkCancel);
    ASSERT_EQ(device_.formatCalls.size(), 1u);
    // The device receives these six bytes, not the box's text.
    EXPECT_EQ(device_.formatCalls[0].second, "\x94\xAB\xA5\xE8\xAA\xA0");
    // The virtual clock records the 5000 ms sleep without waiting.
    EXPECT_EQ(clock_.sleeps(), std::vector<std::uint32_t>{5000});
    // The box now shows the label read back from the file system, not the one typed.
    EXPECT_EQ(flash().labelEdit()->text(), "ФЛЕШКА");
    EXPECT_EQ(flash().list()->value(1), "199");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PagesTest, FormatWithCancelChangesNothing) {
    dlg().tabs()->setCurrentIndex(dlg().flashTabIndex());
    flash().labelEdit()->setText("NEW");
    prompt_.answers.push_back(device::MessageAnswer::Cancel);
    QTest::mouseClick(flash().formatButton(), Qt::LeftButton);
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_FORMAT_WARNING});
    EXPECT_TRUE(device_.formatCalls.empty());
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_EQ(flash().labelEdit()->text(), "NEW");
    EXPECT_EQ(flash().list()->value(1), "150");
}

TEST_F(PagesTest, LabelBoxTakesElevenCharactersAndNamesItsLimit) {
    flash().labelEdit()->clear();
    // Fourteen characters are typed, and the box keeps the first eleven.
    QTest::keyClicks(flash().labelEdit(), "ABCDEFGHIJKLMN");
    EXPECT_EQ(flash().labelEdit()->text(), "ABCDEFGHIJK");
    EXPECT_TRUE(flash().labelEdit()->toolTip().contains("11"));
}

TEST_F(PagesTest, LoadIsoWithTheRightPinWritesTheImageWithProgress) {
    dlg().tabs()->setCurrentIndex(dlg().cdTabIndex());
    // 3 × 65,536 + 100 = 196,708 bytes. This is written as three full 65,536-byte writes plus a
    // fourth carrying the last 100 bytes as one block.
    files_.files["/images/disk.iso"] = std::vector<std::uint8_t>(3 * 65536 + 100, 0x5A);
    prompt_.file = "/images/disk.iso";
    AnswerPinDialogWith(QStringLiteral("87654321"));
    QStringList progressTexts;
    // Runs after each fake write while the load is under way. It samples the progress label and
    // checks that the wait cursor is set.
    device_.afterWrite = [this, &progressTexts] {
        auto* progress = dlg().findChild<QProgressDialog*>(QStringLiteral("isoProgress"));
        if (progress != nullptr && progress->isVisible()) {
            progressTexts << progress->labelText();
        }
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    };
    // It starts true, so the check fails if no message is ever shown.
    bool progressBehindTheMessage = true;
    prompt_.messageHook = [&](const device::MessageRequest&) {
        progressBehindTheMessage = AnyProgressVisible();
    };
    // Lives through the click; its destructor removes the filter.
    const ShownWindows shown;
    QTest::mouseClick(cd().loadIsoButton(), Qt::LeftButton);
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_SUCCESS});
    EXPECT_TRUE(shown.classes.contains(QStringLiteral("QProgressDialog")));
    // The progress window closes before the success message appears.
    EXPECT_FALSE(progressBehindTheMessage);
    EXPECT_EQ(prompt_.messages[0].caption, "Tessora Vivev");
    ASSERT_EQ(device_.writes.size(), 4u);
    EXPECT_EQ(device_.writes[3].blockCount, 1u);
    EXPECT_EQ(device_.mediaChanged, std::vector<char>{'E'});
    ASSERT_FALSE(progressTexts.isEmpty());
    EXPECT_TRUE(progressTexts.back().contains("%")) << progressTexts.back().toStdString();
    EXPECT_TRUE(progressTexts.back().contains("Мб/с")) << progressTexts.back().toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PagesTest, AnImageTooLargeForTheCdNeverShowsTheProgress) {
    dlg().tabs()->setCurrentIndex(dlg().cdTabIndex());
    // The CD-ROM partition holds 100 MiB; the image is one MiB more.
    files_.files["/images/big.iso"] = std::vector<std::uint8_t>(65536, 7);
    // The size check uses the reported 105,906,176 bytes, not the 65,536 stored, and refuses
    // before any write.
    files_.sizeOverride["/images/big.iso"] = 101ull << 20;
    prompt_.file = "/images/big.iso";
    // The PIN is answered directly, without the PIN dialog.
    prompt_.pin = u"87654321";
    bool progressBehindTheMessage = false;
    prompt_.messageHook = [&](const device::MessageRequest&) {
        progressBehindTheMessage = AnyProgressVisible();
    };
    const ShownWindows shown;
    QTest::mouseClick(cd().loadIsoButton(), Qt::LeftButton);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_UI_FILE_TOO_LARGE});
    EXPECT_EQ(prompt_.messages[0].text, "File size too large for CD.");
    EXPECT_FALSE(progressBehindTheMessage);
    EXPECT_FALSE(shown.classes.contains(QStringLiteral("QProgressDialog")))
        << shown.classes.join(' ').toStdString();
    EXPECT_TRUE(device_.writes.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PagesTest, LoadIsoWithAWrongPinWritesNothing) {
    dlg().tabs()->setCurrentIndex(dlg().cdTabIndex());
    files_.files["/images/disk.iso"] = std::vector<std::uint8_t>(65536, 1);
    prompt_.file = "/images/disk.iso";
    AnswerPinDialogWith(QStringLiteral("0000"));
    QTest::mouseClick(cd().loadIsoButton(), Qt::LeftButton);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_PIN_WRONG});
    EXPECT_EQ(prompt_.messages[0].caption, "Tessora Vivev");
    EXPECT_EQ(prompt_.messages[0].icon, device::MessageIcon::Error);
    // No file was asked for, so the PIN is checked before the file is chosen.
    EXPECT_TRUE(prompt_.fileRequests.empty());
    EXPECT_TRUE(device_.writes.empty());
    EXPECT_TRUE(device_.mediaChanged.empty());
}

TEST_F(PagesTest, ChangeCdSizeWithTheUpDownControl) {
    dlg().tabs()->setCurrentIndex(dlg().cdTabIndex());
    EXPECT_EQ(cd().sizeEdit()->text(), "128");
    QTest::mouseClick(cd().upDown()->downButton(), Qt::LeftButton);
    // 128 is the floor, so Down leaves it unchanged.
    EXPECT_EQ(cd().sizeEdit()->text(), "128");
    QTest::mouseClick(cd().upDown()->upButton(), Qt::LeftButton);
    QTest::mouseClick(cd().upDown()->upButton(), Qt::LeftButton);
    // Each step is 128: 128 + 2 × 128 = 384.
    EXPECT_EQ(cd().sizeEdit()->text(), "384");
    cd().upDown()->setFocus();
    QTest::keyClick(cd().upDown(), Qt::Key_Down);
    EXPECT_EQ(cd().sizeEdit()->text(), "256");
    // The size box passes its focus on.
    cd().sizeEdit()->setFocus();
    EXPECT_TRUE(cd().upDown()->hasFocus());

    AnswerPinDialogWith(QStringLiteral("87654321"));
    fs_.freeBytes['E'] = 3ull << 20;
    QTest::mouseClick(cd().resizeButton(), Qt::LeftButton);
    EXPECT_EQ(prompt_.ids(), Ids{device::IDS_SUCCESS_REPLUG});
    // The box's 256 times 2048 is 524,288, sent for drive E.
    EXPECT_EQ(device_.resizeCalls, (std::vector<std::pair<char, std::uint32_t>>{{'E', 256u * 2048u}}));
    // The 3 MiB free set before the click is read back after the resize.
    EXPECT_EQ(cd().list()->value(1), "3");
    EXPECT_EQ(cd().list()->value(0), "100");  // the size text waits for the next tab rebuild
}

TEST_F(PagesTest, CdOperationsRefusedByTheAdminCheck) {
    struct Case {
        const char* name;
        int tokens;
        bool serviceMissing;
        std::optional<QString> pin;
        Ids ids;
    };
    // Each case clicks both buttons, so a refusal appears twice; a cancelled PIN dialog shows
    // nothing.
    const std::vector<Case> cases = {
        {"two tokens",
         2,
         false,
         QStringLiteral("87654321"),
         {device::IDS_MORE_THAN_ONE_TOKEN, device::IDS_MORE_THAN_ONE_TOKEN}},
        {"no smart-card service",
         1,
         true,
         QStringLiteral("87654321"),
         {device::IDS_NO_SMARTCARD_SERVICE, device::IDS_NO_SMARTCARD_SERVICE}},
        {"cancelled PIN dialog", 1, false, std::nullopt, {}},
        {"empty PIN", 1, false, QString(), {device::IDS_PIN_EMPTY, device::IDS_PIN_EMPTY}},
    };
    dlg().tabs()->setCurrentIndex(dlg().cdTabIndex());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages are cleared for each case. Writes and resizes never happen, so their empty
        // checks hold across cases.
        prompt_.messages.clear();
        check_.tokensFound = c.tokens;
        check_.serviceMissing = c.serviceMissing;
        // A missing PIN presses Cancel. An empty QString presses OK with nothing typed, which
        // gives the empty-PIN message.
        AnswerPinDialogWith(c.pin);
        QTest::mouseClick(cd().loadIsoButton(), Qt::LeftButton);
        QTest::mouseClick(cd().resizeButton(), Qt::LeftButton);
        EXPECT_EQ(prompt_.ids(), c.ids);
        EXPECT_TRUE(device_.writes.empty());
        EXPECT_TRUE(device_.resizeCalls.empty());
    }
}

TEST_F(PagesTest, OpenReportsAFileManagerThatCannotStart) {
    dlg().tabs()->setCurrentIndex(dlg().flashTabIndex());
    QTest::mouseClick(flash().openButton(), Qt::LeftButton);
    // The flash page opens its drive root.
    EXPECT_EQ(fs_.opened, std::vector<std::u16string>{u"F:\\"});
    fs_.fileManagerFails = true;
    dlg().tabs()->setCurrentIndex(dlg().cdTabIndex());
    QTest::mouseClick(cd().openButton(), Qt::LeftButton);
    ASSERT_EQ(prompt_.ids(), Ids{device::IDS_OPEN_EXPLORER_ERROR});
    EXPECT_EQ(prompt_.messages[0].caption, "vivev-gui");
    // This error is owned by the main window and captioned with the application title.
    EXPECT_TRUE(prompt_.messages[0].ownedByMainWindow);
}

class PinDialogTest : public ShellFixture {};

TEST_F(PinDialogTest, TakesAtMost259CharactersAndCancelsWithEscape) {
    ui::CEnterPIN dialog;
    EXPECT_EQ(dialog.windowTitle(), "Ввод PIN-кода администратора");
    EXPECT_EQ(dialog.pinEdit()->echoMode(), QLineEdit::Password);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.pinEdit(), "1234");
    SaveScreenshot(&dialog, QStringLiteral("pin_dialog"));
    // 300 characters are set directly, and pin() returns 259, so the limit applies beyond typing.
    dialog.pinEdit()->setText(QString(300, QLatin1Char('7')));
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.pin(), std::u16string(259, u'7'));

    ui::CEnterPIN cancelled;
    cancelled.show();
    QTest::keyClicks(cancelled.pinEdit(), "1234");
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    // A rejected dialog gives an empty PIN even after typing.
    EXPECT_TRUE(cancelled.pin().empty());

    ui::CEnterPIN empty;
    empty.show();
    // Return in an empty box accepts the dialog with an empty PIN.
    QTest::keyClick(empty.pinEdit(), Qt::Key_Return);
    EXPECT_EQ(empty.result(), QDialog::Accepted);
    EXPECT_TRUE(empty.pin().empty());
}

}  // namespace
}  // namespace vivev::gui_testing
