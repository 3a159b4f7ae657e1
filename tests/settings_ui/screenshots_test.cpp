// Grabs of the settings page (server and standalone mode) and the privacy page in all six
// languages, light and dark in English and German, into build/<preset>/screenshots/.
#include "shell/home_shortcuts.h"
#include "shell/settings/privacy_info_screen.h"

#include "settings_fixture.h"

#include "kit/assets.h"
#include "session/vault_mode.h"

#include "tests/support/screenshots.h"

#include <QScrollArea>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

// The whole scrolling column as well as the window's first screen.
void saveScrolled(QWidget& page, const QString& name) {
    // The widget inside the scroll area has the full height of the content, while the area itself
    // shows only the visible part. A failed check here leaves this helper, not the calling test.
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    saveScreenshot(*scroll->widget(), name + "_full");
}

// English and German in two themes plus four light-only languages make 8 rounds. Each saves 4
// settings and 2 privacy pictures, and the 4 rounds with both themes add the shortcuts dialog: 52
// in all.
TEST(SettingsScreenshots, SettingsAndPrivacyInEveryLanguage) {
    // A flash time of zero stops the text cursor from blinking, which would make pictures differ
    // between runs.
    QApplication::setCursorFlashTime(0);
    setAssetRoot(QString::fromLocal8Bit(qgetenv("KELVORY_SOURCE_DIR")));
    for (const char* code : {"en", "de", "es", "fr", "it", "pt"}) {
        const bool both = QByteArray(code) == "en" || QByteArray(code) == "de";
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            if (!both && b == Brightness::dark) {
                continue;
            }
            applyTheme(b);
            AppLanguage language;
            language.set(code);
            // Dark German, for example, gives "_dark_de", and so "settings_server_dark_de" in
            // server mode.
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            for (const char* mode : {"server", "standalone"}) {
                SettingsWorld world({{"vault_mode", mode}});
                modeLoaded(world.c());
                SettingsWindow w(world.c(), *world.clock);
                w.window.resize(720, 900);
                SettingsScreen* screen = w.openSettings();
                ASSERT_NE(screen, nullptr);
                QTest::qWait(50);
                settle();
                saveScreenshot(w.window, QStringLiteral("settings_%1").arg(mode) + suffix);
                saveScrolled(*screen, QStringLiteral("settings_%1").arg(mode) + suffix);
                // The privacy file names carry no mode, so a second pass in standalone mode would
                // overwrite the first.
                if (QByteArray(mode) == "server") {
                    w.navigator->push(PrivacyInfoRoute{});
                    settle();
                    saveScreenshot(w.window, "privacy" + suffix);
                    w.window.resize(360, 900);
                    settle();
                    saveScreenshot(w.window, "privacy_narrow" + suffix);
                }
            }
            if (both) {
                ShortcutsHelpDialog help;
                help.show();
                settle();
                saveScreenshot(help, "shortcuts_help" + suffix);
            }
        }
    }
    // The theme applies to the whole process, so light is restored for tests that run later.
    applyTheme(Brightness::light);
}

} // namespace
} // namespace kelvory::test
