// Grabs every shared widget in both themes and in English and German (the longest texts) into
// build/<preset>/screenshots/, for someone to look at: clipped text, overlap and wrong colours
// are faults no assertion here sees. The checks below only guard against empty grabs.
#include "kit/assets.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/widgets/brand_widgets.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/empty_state_placeholder.h"
#include "kit/widgets/hero_header.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/loading_page.h"
#include "kit/widgets/screen_background.h"
#include "kit/widgets/secret_widgets.h"
#include "kit_test_support.h"
#include "platform/manual_clock.h"
#include "tests/support/screenshots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {
namespace {

void save(QWidget& widget, const QString& name) {
    test::saveScreenshot(widget, name);
}

// Returns a form without a parent, for the caller to place in a panel. The copy button works with
// the timers passed in, so they must outlive the form.
QWidget* gallery(const AppLocalizations& l, TimerFactory& timers) {
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setSpacing(16);
    layout->addWidget(new BrandLogo(72));
    layout->addWidget(new SectionHeader(icons::settings, l.vaultProfiles()));
    auto* card = new SectionCard(l.workPersonalProfiles());
    auto* password = new PasswordField;
    password->setObjectName(QStringLiteral("galleryPassword"));
    password->setPlaceholderText(l.password());
    password->setText(QStringLiteral("correct horse battery"));
    card->contentLayout()->addWidget(password);
    auto* revealed = new PasswordField;
    revealed->setText(QStringLiteral("correct horse battery"));
    // The same text as in the field above, so one picture shows the hidden and the revealed state
    // together.
    revealed->setRevealed(true);
    card->contentLayout()->addWidget(revealed);
    auto* copyRow = new QHBoxLayout;
    auto* copyLabel = new QLabel(l.username());
    copyRow->addWidget(copyLabel, 1);
    auto* copy = new CopyButton(timers, [] {});
    copyRow->addWidget(copy);
    card->contentLayout()->addLayout(copyRow);
    auto* chips = new QHBoxLayout;
    chips->addWidget(new InfoChip(icons::devices, l.confirmed()));
    chips->addWidget(new InfoChip(icons::warning, l.error(), ChipTone::error));
    // Takes up the spare width, so the chips keep their natural size at the left.
    chips->addStretch(1);
    card->contentLayout()->addLayout(chips);
    layout->addWidget(card);
    auto* filled = new QPushButton(l.save());
    filled->setProperty("kelvoryRole", "filled");
    layout->addWidget(filled);
    auto* outlined = new QPushButton(l.cancel());
    outlined->setProperty("kelvoryRole", "outlined");
    layout->addWidget(outlined);
    auto* disabled = new QPushButton(l.verify());
    disabled->setProperty("kelvoryRole", "filled");
    // The same role as the save button, to show how a filled button looks when it cannot be
    // pressed.
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    layout->addWidget(new EmptyStatePlaceholder([] {}));
    // Clicked last, once the form is complete, so the picture shows the button after a copy. The
    // clock is never advanced in this test, so nothing timed can turn it back before the grab.
    QTest::mouseClick(copy->button(), Qt::LeftButton);
    return form;
}

TEST(Screenshots, EverySharedWidgetInBothThemesAndTwoLanguages) {
    // The bundle's own pictures, as the program finds them in data/ beside itself.
    setAssetRoot(QString::fromLocal8Bit(qgetenv("KELVORY_SOURCE_DIR")));
    // A blinking cursor would make the pictures differ from run to run.
    QApplication::setCursorFlashTime(0);
    // Two themes by two languages make four rounds, and each saves five pictures, twenty in all.
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            test::applyTheme(b);
            test::AppLanguage language;
            // The language has to be set before any widget is built, because the texts are read
            // once and handed to the constructors as plain strings.
            language.set(code);
            const auto l = AppLocalizations::of(nullptr);
            // The dark German round gives "_dark_de", which keeps the rounds from overwriting each
            // other's files.
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            // Declared before the window, so it is destroyed after the widgets that were given it
            // for their timers.
            ManualClock clock;

            QMainWindow window;
            auto* navigator = new Navigator;
            window.setCentralWidget(navigator);
            navigator->push(new ScreenBackground(new CenteredFormPanel(gallery(*l, clock))));
            auto* snackBars = new SnackBarHost(navigator, clock);
            window.resize(520, 1160);
            window.show();
            test::settle();
            // The message is a timed one, but time stands still here, so the bar is sure to be up
            // for the grab. The action is there only to be seen and does nothing.
            snackBars->showMessage(l->copiedToClipboard(), kSnackBarCopiedMs,
                                   SnackBarAction{l->retry(), [] {}});
            test::settle();
            save(window, QStringLiteral("kit_gallery") + suffix);

            auto* narrow = new CenteredFormPanel(
                new HeroHeader(HeroPage{icons::lockOutline, l->vaultProfiles(), l->profilesIntro(), false}));
            ScreenBackground hero(narrow);
            // Much narrower than the gallery window, to make long texts wrap.
            hero.resize(360, 480);
            hero.show();
            test::settle();
            save(hero, QStringLiteral("kit_hero_header") + suffix);

            HeroHeader logoHeader(HeroPage{icons::lock, l->vaultProfiles(), l->profilesSubtitle(), true});
            // The width is fixed and the height follows the header's own hint, so the picture has
            // no empty space below it.
            logoHeader.resize(420, logoHeader.sizeHint().height());
            logoHeader.show();
            test::settle();
            save(logoHeader, QStringLiteral("kit_hero_logo") + suffix);

            LoadingPage loading;
            loading.resize(320, 200);
            loading.show();
            test::settle();
            save(loading, QStringLiteral("kit_loading_page") + suffix);

            // Opened over the gallery's navigator, whose window is still up. The ampersand in the
            // profile name shows whether it is drawn literally, and the empty callback means no
            // answer is expected.
            ConfirmDialog* dialog = ConfirmDialog::ask(
                *navigator, l->deleteProfileQuestion(),
                l->confirmRemoveProfileNamed(QStringLiteral("Work & Family")), l->delete_(), true, {});
            test::settle();
            // Fits the dialog to its content before the grab, so that its size depends on the
            // texts of this language.
            dialog->adjustSize();
            save(*dialog, QStringLiteral("kit_confirm_dialog") + suffix);
            // Ends the dialog while its navigator still exists; the next round builds a window of
            // its own.
            navigator->closeDialogs();
            test::settle();
        }
    }
}

} // namespace
} // namespace kelvory
