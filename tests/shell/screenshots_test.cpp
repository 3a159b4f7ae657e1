// Grabs the first screens of the running app (the start-up's keyring and store errors, the
// loading page, the home's first screen in the main window) in both themes and in English
// and German into build/<preset>/screenshots/, for someone to look at. The checks only guard
// against empty grabs.
#include "shell/root_app.h"
#include "shell/startup_error_page.h"

#include "kit/assets.h"
#include "kit/theme.h"
#include "kit/widgets/loading_page.h"
#include "l10n/localization_scope.h"

#include "tests/shell/shell_fixture.h"
#include "tests/support/screenshots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>

using namespace kelvory;

namespace {

void save(QWidget& widget, const QString& name) {
    widget.resize(1280, 720);
    test::saveScreenshot(widget, name);
}

} // namespace

TEST(Screenshots, FirstScreensInBothThemesAndTwoLanguages) {
    setAssetRoot(QString::fromLocal8Bit(qgetenv("KELVORY_SOURCE_DIR")));
    QApplication::setCursorFlashTime(0);
    LocalizationScope scope(qApp);
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            Theme::instance().apply(*qApp, b);
            scope.update(QString::fromLatin1(code), std::nullopt);
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            for (const auto& [problem, name] :
                 {std::pair{StartupProblem::keyringUnavailable, "startup_keyring_unavailable"},
                  std::pair{StartupProblem::keyringLocked, "startup_keyring_locked"},
                  std::pair{StartupProblem::secureStoreReadFailed, "startup_store_read_failed"}}) {
                StartupErrorPage page(problem,
                                      QStringLiteral("Exception: secure_store_unavailable: "
                                                     "The name org.freedesktop.secrets was not provided"),
                                      [] {});
                save(page, QString::fromLatin1(name) + suffix);
            }
            LoadingPage loading;
            save(loading, QStringLiteral("startup_loading") + suffix);
        }
    }
}
