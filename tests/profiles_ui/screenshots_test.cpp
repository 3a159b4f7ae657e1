// Grabs the profile manager and the profile editor in light and dark, English and German, into
// build/<preset>/screenshots/ for someone to look at.
#include "profiles_fixture.h"

#include "tests/support/screenshots.h"

namespace kelvory::test {
namespace {

TEST(ProfileScreenshots, ManagerAndEditorInBothThemesAndTwoLanguages) {
    QApplication::setCursorFlashTime(0);
    ProfilesWorld w(twoProfiles());
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            w.language.set(code);
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            w.navigator->push(VaultProfilesRoute{});
            settle();
            saveScreenshot(w.window, "profiles_manager" + suffix);
            w.navigator->push(VaultProfileEditorRoute{.id = "aaaaaaaaaaaaaaaa"});
            settle();
            saveScreenshot(w.window, "profiles_editor" + suffix);
            w.navigator->popToFirst();
            settle();
        }
    }
    applyTheme(Brightness::light);
}

} // namespace
} // namespace kelvory::test
