#include "app/session_wiring.h"
#include "app/account_wiring.h"
#include "app/editor_wiring.h"
#include "app/launch_wiring.h"
#include "app/tools_wiring.h"
#include "app/vault_wiring.h"

#include "exchange/backup/standalone_backup_service.h"
#include "exchange/ui/desktop_browser_opener.h"
#include "exchange/ui/exchange_routes.h"
#include "exchange/ui/qt_file_dialogs.h"
#include "platform/private_file.h"

#include "kit/navigator.h"
#include "shell/entry/entry_routes.h"
#include "shell/entry/fingerprint_prompt.h"
#include "shell/entry/master_password_dialog.h"
#include "shell/item/item_routes.h"
#include "shell/onboarding_done.h"
#include "shell/routes.h"
#include "shell/settings/settings_routes.h"
#include "shell/standalone/standalone_routes.h"

#include "core/clipboard_service.h"
#include "core/db_crypto_init.h"
#include "core/secure_file_deleter.h"
#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/clipboard.h"
#include "platform/log.h"
#include "platform/qt_clipboard/qt_clipboard.h"
#include "platform/run_for.h"
#include "platform/worker_job.h"
#include "session/auth/borrowed_server_session.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_ui.h"
#include "session/vault_mode.h"
#include "tools/site_icon/favicon_service.h"

#include <QApplication>

namespace kelvory {

QCoro::Task<std::shared_ptr<DbCrypto>> initStoredData(std::shared_ptr<SecureStorage> storage) {
    // Named locals: g++ 12 destroys converted temporaries inside a co_await expression twice.
    const std::shared_ptr<const SessionSecrets> secrets = storage;
    const QString vaultFile = standaloneDbPath();
    co_await finishInterruptedRestore(secrets, vaultFile);
    std::shared_ptr<DbCrypto> crypto = co_await initDbCrypto(secrets);
    co_return crypto;
}

std::vector<ProviderOverride> appOverrides() {
    std::vector<ProviderOverride> overrides;
    // Platform services, in the native program's order: service discovery, secure storage,
    // local authentication, passkeys, screen information, system tray, URL launcher, window
    // management. Discovery (Avahi) and local authentication are the platform layer's own
    // defaults; the secure store comes with the start-up's own overrides; passkeys, screens
    // and the window are Qt's or absent on this platform. The clipboard is Qt's.
    overrides.push_back(
        ProviderOverride::withValue<Clipboard>(platformClipboardProvider, std::make_shared<QtClipboard>()));
    // The vault state and the repository follow the session's events themselves. The session
    // asks for the master password over the main window's navigator, looked up when it asks:
    // the window is built after the container.
    const auto mainNavigator = []() -> Navigator* {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* navigator = window->findChild<Navigator*>()) {
                return navigator;
            }
        }
        return nullptr;
    };
    overrides.push_back(ProviderOverride::withValue<SessionUi>(
        SessionUiProvider, std::make_shared<DialogSessionUi>(mainNavigator)));
    // fprintd shows no prompt of its own: the reason of a fingerprint check shows in the app's.
    overrides.push_back(ProviderOverride::withFactory(LocalAuthProvider, [mainNavigator](ProviderContainer&) {
        std::shared_ptr<LocalAuth> localAuth = createPlatformLocalAuth();
        localAuth->setPrompt(fingerprintPrompt(mainNavigator));
        return localAuth;
    }));
    // URIs open and credentials fill through the tools' flows.
    overrides.push_back(itemViewPlatformOverride());
    // Site icons from the outside icon service, cached for 48 hours.
    overrides.push_back(ProviderOverride::withFactory(faviconServiceProvider, makeAppFaviconService));
    // The import's open dialog and the export's save dialog are the toolkit's.
    for (ProviderOverride& dialog : fileDialogOverrides()) {
        overrides.push_back(std::move(dialog));
    }
    // The cloud providers' sign-in pages open in the desktop's browser.
    overrides.push_back(desktopBrowserOverride());
    // The remote-wipe check is the account services'.
    for (ProviderOverride& account : accountOverrides()) {
        overrides.push_back(std::move(account));
    }
    return overrides;
}

void registerScreens(ProviderContainer& container) {
    auto& routes = *container.read(routeRegistryProvider);
    // The introduction stores its flag itself; the routing reads it again once it is invalid.
    registerEntryRoutes(routes, container, {.onboardingCompleted = [&container] {
                            container.invalidate(onboardingDoneProvider);
                        }});
    registerVaultHome(routes, container);
    registerToolDialogs(container);
    registerToolScreens(routes, container);
    registerSettingsRoutes(routes, container);
    registerItemRoutes(routes, container);
    registerStandaloneRoutes(routes, container);
    registerExchangeRoutes(routes, container);
    registerExchangeSettings(*container.read(settingsRegistryProvider), container);
    registerItemEditor(routes, container);
    registerLaunchActions(container);
    registerAccountScreens(routes, container);
    addPlaceholderRoutes(routes);
}

void runStartupTasks(ProviderContainer& container) {
    container.read(onboardingDoneProvider);
    container.read(vaultModeProvider);
    startNativeAutofill(container);
    runFor(QCoreApplication::instance(), SecureFileDeleter::cleanTempDir(),
           QStringLiteral("SecureFileDeleter"));
    // An export or backup killed part way left its working file in whatever folder it wrote to;
    // the journal names those folders. Scanned on a worker: a folder may sit on a slow mount.
    try {
        setPrivateWriteJournal(app_paths::appDataDir() + QStringLiteral("/pending_writes"));
        runFor(QCoreApplication::instance(), runOnWorker(cleanInterruptedPrivateWrites),
               QStringLiteral("PrivateFile"));
    } catch (const AppError& e) {
        logLine(QStringLiteral("PrivateFile"), QStringLiteral("no journal of writes: ") + e.code());
    }
    // Files opened during this run would otherwise wait for the next start. The event loop has
    // ended by then, so the clean runs to its end right there; a second start-up after a retry
    // adds no second one.
    static bool cleansAtQuit = false;
    if (!cleansAtQuit && QCoreApplication::instance()) {
        cleansAtQuit = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { SecureFileDeleter::cleanTempDirNow(); });
    }
    // A copied secret does not outlive the app on the clipboard, where no timer of it would
    // clear it any more.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &container, [&container] {
        if (container.exists(clipboardServiceProvider)) {
            container.read(clipboardServiceProvider)->clearCopiesNow();
        }
    });
    runAccountStartupTasks(container);
    // A server session borrowed by the standalone vault leaves nothing behind at quit: the
    // tokens' deletion is awaited before the event loop is gone.
    BorrowedServerSession* borrowed = container.read(BorrowedServerSessionProvider).get();
    // A run killed while it was borrowed left its tokens in the store.
    runFor(borrowed, borrowed->endLeftover(), QStringLiteral("BorrowedServerSession"));
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, borrowed, [borrowed] {
        if (borrowed->isBorrowed()) {
            QCoro::waitFor(borrowed->end());
        }
    });
    // Awaited at quit when it still runs: a quit right after the start would otherwise end the
    // event loop under the prune's wait for its worker.
    auto pruning = std::make_shared<QCoro::Task<>>(detail::runDetached(
        container.read(faviconServiceProvider)->pruneFaviconCache(), QStringLiteral("FaviconService")));
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &container, [pruning] {
        if (!pruning->isReady()) {
            QCoro::waitFor(std::move(*pruning));
        }
    });
}

} // namespace kelvory
