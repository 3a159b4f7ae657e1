/*
 * Drives the password generator dialog through its chips, slider, buttons and keys, and checks
 * that the shown value, strength meter and length label follow the notifier's state. The fixture
 * builds the dialog directly over a fake clipboard and a manual clock, so the copy confirmation
 * and the clipboard's clearing happen only when a test advances time. The last test opens the
 * dialog the way a page does and collects the passwords handed back through the callback. Expected
 * texts are the Italian ones.
 */
#include "tools/ui/password_generator_dialog.h"

#include "tools_ui_fixture.h"

#include "platform/manual_clock.h"
#include "tools/ui/tool_widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace kelvory::test {
namespace {

struct GeneratorDialogTest : ::testing::Test {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared last because its initialiser uses the clipboard and the clock. The dialog takes
    // over the notifier, and a test reaches it again through dialog.notifier().
    PasswordGeneratorDialog dialog{std::make_unique<PasswordGeneratorNotifier>(
        std::make_shared<ClipboardService>(clipboard, clock), clock)};

    GeneratorDialogTest() {
        dialog.show();
        settle();
    }
    QPushButton* chip(const char* name) { return child<QPushButton>(&dialog, name); }
    QToolButton* copy() { return child<QToolButton>(&dialog, "copyGenerated"); }
    QPushButton* use() { return child<QPushButton>(&dialog, "generatorUse"); }
    QSlider* slider() { return dialog.findChild<QSlider*>("lengthSlider"); }
    QString lengthText() { return dialog.findChild<QLabel*>("lengthLabel")->text(); }
};

TEST_F(GeneratorDialogTest, OpensWithTheDefaultsAValueAndItsMeter) {
    const PasswordGeneratorState& s = dialog.notifier().state();
    EXPECT_EQ(dialog.shownValue(), s.value);
    EXPECT_EQ(s.value.size(), 20);
    // The four sets without look-alikes give 81 characters: 20 × log2(81) ≈ 126.8, shown rounded
    // as 127. The bar below uses the unrounded figure over 128, so it is just short of full at
    // about 0.99.
    EXPECT_EQ(dialog.strengthText(), "Molto forte (127 bit)");
    EXPECT_NEAR(dialog.strengthFill(), 20 * std::log2(81.0) / 128, 1e-9);
    EXPECT_EQ(lengthText(), "Lunghezza: <b>20</b>");
    EXPECT_EQ(slider()->value(), 20);
    for (const char* name : {"chipUpper", "chipLower", "chipDigits", "chipSymbols", "chipAvoidAmbiguous"}) {
        EXPECT_TRUE(chip(name)->isChecked()) << name;
    }
    EXPECT_TRUE(copy()->isEnabled());
    EXPECT_TRUE(use()->isEnabled());
}

TEST_F(GeneratorDialogTest, WithEverySetOffTheDashShowsAndNothingCanBeCopiedOrUsed) {
    for (const char* name : {"chipUpper", "chipLower", "chipDigits", "chipSymbols"}) {
        click(chip(name));
        EXPECT_FALSE(chip(name)->isChecked()) << name;
    }
    // The dash is only what the dialog shows when no set is left to draw from; the meter is blank
    // and empty along with it.
    EXPECT_EQ(dialog.shownValue(), "—");
    EXPECT_EQ(dialog.strengthText(), "");
    EXPECT_EQ(dialog.strengthFill(), 0);
    EXPECT_FALSE(copy()->isEnabled());
    EXPECT_FALSE(use()->isEnabled());
    // Enter with nothing to use leaves the dialog open.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());

    // One set is enough to bring a value back, at the length of 20 that was never touched.
    click(chip("chipDigits"));
    EXPECT_EQ(dialog.shownValue().size(), 20);
    for (QChar c : dialog.shownValue()) {
        // The look-alikes chip was not among those switched off, so the digits still come from the
        // reduced set.
        EXPECT_TRUE(password_charsets::kDigitsUnambiguous.contains(c)) << int(c.unicode());
    }
    EXPECT_TRUE(use()->isEnabled());
}

TEST_F(GeneratorDialogTest, TheSliderAndChipsDriveLengthValueAndMeter) {
    // Only digits, no look-alikes, at the shortest length: the weakest band.
    for (const char* name : {"chipUpper", "chipLower", "chipSymbols"}) {
        click(chip(name));
    }
    slider()->setFocus();
    // Home takes the slider to its minimum of 6.
    QTest::keyClick(slider(), Qt::Key_Home);
    EXPECT_EQ(dialog.notifier().state().length, 6);
    EXPECT_EQ(lengthText(), "Lunghezza: <b>6</b>");
    EXPECT_EQ(dialog.shownValue().size(), 6);
    // 18 bits over 6 characters is 3 bits each, that is log2(8): eight digits remain once the
    // look-alikes are left out.
    EXPECT_EQ(dialog.strengthText(), "Molto debole (18 bit)");

    // Everything on, look-alikes allowed, the longest length: 64 × log2(88), the bar full.
    for (const char* name : {"chipUpper", "chipLower", "chipSymbols", "chipAvoidAmbiguous"}) {
        click(chip(name));
    }
    QTest::keyClick(slider(), Qt::Key_End);
    EXPECT_EQ(dialog.shownValue().size(), 64);
    EXPECT_EQ(dialog.strengthText(), "Molto forte (413 bit)");
    // About 413 bits over 128 would be 3.2, so the fill is capped at 1.
    EXPECT_EQ(dialog.strengthFill(), 1.0);

    // One step back: one character less.
    QTest::keyClick(slider(), Qt::Key_Left);
    EXPECT_EQ(dialog.shownValue().size(), 63);
    const QString before = dialog.shownValue();
    click(child(&dialog, "regenerate"));
    // Two draws of 63 characters could be equal in theory, but the chance is too small to matter.
    EXPECT_NE(dialog.shownValue(), before);
    EXPECT_EQ(dialog.shownValue(), dialog.notifier().state().value);
}

// The window follows its content: the value's lines all show at every length, and a chip's
// toggle, which changes neither the length nor the lines, leaves the height where it was.
TEST_F(GeneratorDialogTest, TheWindowShowsEveryLineOfTheValueAndKeepsItsHeightWhenAChipToggles) {
    auto* value = dialog.findChild<WrappedTextView*>("generatedValue");
    ASSERT_NE(value, nullptr);
    slider()->setFocus();
    // Longest, shortest and longest again, so the window has to follow the value both while
    // shrinking and while growing. The loop ends at 64 characters, the state the checks below rely
    // on.
    for (const Qt::Key key : {Qt::Key_End, Qt::Key_Home, Qt::Key_End}) {
        QTest::keyClick(slider(), key);
        settle();
        EXPECT_GE(value->height(), value->heightForWidth(value->width()))
            << "length " << dialog.shownValue().size() << ": the value is cut";
    }
    // Makes sure the longest value really wraps to more than two lines; on a single line the
    // height check above would prove little.
    EXPECT_GT(value->heightForWidth(value->width()), 2 * value->fontMetrics().height());
    const int height = dialog.height();
    // Each chip is clicked twice, off and on or the reverse, so both directions are covered and
    // the settings end where they began.
    for (const char* name : {"chipSymbols", "chipSymbols", "chipAvoidAmbiguous", "chipAvoidAmbiguous"}) {
        click(chip(name));
        // Checked right after the click and again once settled, so a height that jumps for a
        // moment and then returns fails too.
        EXPECT_EQ(dialog.height(), height) << name;
        settle();
        EXPECT_EQ(dialog.height(), height) << name << ", once laid out";
    }
}

TEST_F(GeneratorDialogTest, CopyGoesToTheSelfClearingClipboardAndConfirmsForTwoSeconds) {
    const QString value = dialog.shownValue();
    click(copy());
    // The confirmation state is waited for before the clipboard is read, since the copy need not
    // be finished when the click returns.
    WAIT_FOR(dialog.notifier().state().copied);
    EXPECT_EQ(clipboard->current, value);
    EXPECT_TRUE(clipboard->sensitive);
    EXPECT_EQ(copy()->toolTip(), "Copiata!");
    clock->advance(2000);
    EXPECT_EQ(copy()->toolTip(), "Copia");
    // 2000 + 28000 makes 30 s since the copy, which is when the clipboard empties itself.
    clock->advance(28000);
    EXPECT_EQ(clipboard->current, "");
}

TEST(GeneratorDialogOpened, UseHandsThePasswordBackAndCancelOrEscapeNothing) {
    ToolsWorld w;
    std::vector<QString> picked;
    // Opens through the same entry point a page uses. Each password handed back lands in picked,
    // so its size counts the openings that ended in a choice.
    auto open = [&] {
        w.dialogs.passwordGenerator(w.page, [&](const QString& p) { picked.push_back(p); });
        return w.open<PasswordGeneratorDialog>();
    };

    PasswordGeneratorDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
    const QString value = dialog->shownValue();
    click(child(dialog, "generatorUse"));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], value);
    EXPECT_EQ(w.open<PasswordGeneratorDialog>(), nullptr);

    dialog = open();
    ASSERT_NE(dialog, nullptr);
    click(child(dialog, "generatorCancel"));
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    // Still the one password from the first opening: neither Cancel nor Escape called the
    // callback.
    EXPECT_EQ(picked.size(), 1u);
    EXPECT_EQ(w.open<PasswordGeneratorDialog>(), nullptr);

    // Enter takes the shown password, and every opening starts from the defaults again.
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Compares the whole state with a freshly built one in which only the random value is filled
    // in, so any setting that differed from its default would show.
    EXPECT_EQ(dialog->notifier().state(), (PasswordGeneratorState{.value = dialog->shownValue()}));
    const QString second = dialog->shownValue();
    QTest::keyClick(dialog, Qt::Key_Return);
    settle();
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1], second);
}

} // namespace
} // namespace kelvory::test
