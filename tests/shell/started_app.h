#pragma once

#include "shell/home_router.h"
#include "shell/main_window.h"
#include "shell/root_app.h"
#include "shell/startup.h"

#include "app/session_wiring.h"
#include "core/db_crypto_init.h"
#include "platform/app_paths.h"
#include "platform/memory_release.h"
#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kelvory::test {

// The start-up as the entry point runs it (the real screens and platform services), over the
// memory secret store, on a device in the locale and light.
inline StartupSteps appStartupSteps(std::shared_ptr<MemorySecretStore> store, const QLocale& locale) {
    StartupSteps steps;
    steps.initSecureStorage = [store]() -> QCoro::Task<std::shared_ptr<SecureStorage>> {
        co_return std::make_shared<SecureStorage>(store);
    };
    steps.initDbCrypto = [](std::shared_ptr<SecureStorage> s) { return initDbCrypto(std::move(s)); };
    steps.overrides = appOverrides;
    steps.registerScreens = registerScreens;
    steps.runStartupTasks = runStartupTasks;
    steps.device = {[locale] { return std::optional<QLocale>(locale); }, Brightness::light};
    return steps;
}

// The app as its entry point starts it over a memory secret store holding `stored` and
// temporary app folders.
struct StartedApp {
    QTemporaryDir dir;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    MainWindow window;
    std::unique_ptr<AppStartup> startup;

    explicit StartedApp(QMap<QString, QString> stored) {
        keepFreedMemoryReturnable(); // as the entry point does before anything else
        app_paths::setRootsForTesting(dir.filePath("data"), dir.filePath("tmp"));
        QDir().mkpath(dir.filePath("tmp"));
        store->values = std::move(stored);
        startup =
            std::make_unique<AppStartup>(window, appStartupSteps(store, QLocale(QStringLiteral("en_US"))));
        await(startup->run());
    }
    ~StartedApp() {
        window.close();
        startup.reset();
        for (int waited = 0; waited < 200; waited += 20) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(20);
        }
        app_paths::setRootsForTesting({}, {});
    }
    StartedApp(const StartedApp&) = delete;
    StartedApp& operator=(const StartedApp&) = delete;

    ProviderContainer& c() { return *startup->container(); }
    HomeScreen screen() { return startup->rootApp()->router().currentScreen(); }
};

} // namespace kelvory::test
