// Grabs the standalone vault's home, wide with an item shown and narrow with the drawer open, in
// light and dark, English and German, into build/<preset>/screenshots/ for someone to look at.
#include "standalone_ui_fixture.h"

#include "tests/support/screenshots.h"

#include <QToolButton>

namespace kelvory::test {
namespace {

// Two layouts, two themes and two languages give eight pictures; the chosen folder adds one for
// each theme.
TEST(StandaloneScreenshots, BothLayoutsInBothThemesAndTwoLanguages) {
    // Zero stops the text cursor from blinking, so a picture does not depend on the moment it is
    // taken.
    QApplication::setCursorFlashTime(0);
    AppLanguage language;
    StandaloneUiWorld w;
    // Qt reads a single ampersand in many widget texts as a shortcut mark, so this name would show
    // a missing escape.
    await(w.controller().createStandaloneFolder("Arbeit & Privat"));
    QList<VaultItem> items;
    VaultItem card = VaultItem::createNew(CipherType::card, w.clock->now());
    card.id = "card";
    card.name = "Kreditkarte mit einem sehr langen Namen, der nicht in die Zeile passt";
    card.favorite = true;
    items << loginItem("mail", "Mail", "pw-mail") << noteItem("note", "Notiz", "Text") << card;
    VaultItem ssh = VaultItem::createNew(CipherType::sshKey, w.clock->now());
    ssh.id = "ssh";
    ssh.name = "Server";
    items << ssh;
    w.open(items);
    w.controller().selectStandaloneItem(QStringLiteral("mail"));
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            // For dark and German this gives "_dark_de", so no round overwrites another's
            // pictures.
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            w.window.resize(1280, 720);
            settle();
            saveScreenshot(w.window, "standalone_wide" + suffix);
            w.window.resize(600, 800);
            settle();
            // The same button opens and closes the drawer, so a click without this check could
            // shut one that is already open.
            if (!w.screen->drawerOpen()) {
                QTest::mouseClick(w.screen->drawerButton(), Qt::LeftButton);
            }
            settle();
            saveScreenshot(w.window, "standalone_narrow_drawer" + suffix);
            QTest::mouseClick(w.screen->drawerButton(), Qt::LeftButton);
        }
    }
    // A chosen folder, in both themes.
    language.set("en");
    // The loop above ends narrow and in German, so both the language and the width are set again.
    w.window.resize(1280, 720);
    // first() needs a list that is not empty, which the folder created at the start provides.
    w.controller().setStandaloneFolderFilter(w.loaded().folders.first().id);
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        applyTheme(b);
        settle();
        saveScreenshot(
            w.window,
            QStringLiteral("standalone_wide_folder_%1").arg(b == Brightness::dark ? "dark" : "light"));
    }
    // The loop ends in dark; this puts light back.
    applyTheme(Brightness::light);
}

} // namespace
} // namespace kelvory::test
