#include "shell/startup.h"

#include "shell/startup_error_page.h"

#include "kit/snack_bar_host.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include "core/db_crypto_init.h"

#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/run_for.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

namespace kelvory {

namespace {
// Calls run once, after the first frame of a window: the widgets draw into its backing store
// when it is first exposed, and run follows on the next turn of the event loop.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWindow* window, std::function<void()> run) : QObject(window), m_run(std::move(run)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && m_run && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                auto run = std::move(m_run);
                m_run = nullptr;
                run();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_run;
};
} // namespace

AppStartup::AppStartup(QMainWindow& window, StartupSteps steps, QObject* parent)
    : QObject(parent), m_window(window), m_steps(std::move(steps)), m_scope(new LocalizationScope(qApp)) {
    m_window.setWindowTitle(QStringLiteral("Kelvory"));
}

AppStartup::~AppStartup() {
    // The screens watch the container: they go before it does.
    delete m_window.takeCentralWidget();
    m_root.reset();
    m_container.reset();
    delete m_scope;
}

QCoro::Task<> AppStartup::run() {
    if (m_running || m_root) {
        co_return;
    }
    m_running = true;
    const Steps step(this);
    std::shared_ptr<SecureStorage> storage;
    std::shared_ptr<DbCrypto> dbCrypto;
    std::optional<std::pair<QString, QString>> failure;
    bool restoredFromCopy = false;
    try {
        // Creates the app-data folder and its "databases" folder (present on a second start).
        app_paths::databasesDir();
        storage = co_await step(m_steps.initSecureStorage());
        const SecureStoreStatus status = co_await step(storage->checkAvailability());
        restoredFromCopy = status.restoredFromCopy;
        if (!status.available) {
            failure = std::make_pair(status.code, status.detail);
        } else {
            dbCrypto = co_await step(m_steps.initDbCrypto(storage));
        }
    } catch (const AppError& e) {
        failure = std::make_pair(e.code(), e.message());
    } catch (const std::exception& e) {
        failure = std::make_pair(QStringLiteral("start_failed"), QString::fromUtf8(e.what()));
    }
    m_running = false;
    if (failure) {
        logLine(QStringLiteral("Startup"), QStringLiteral("cannot start: ") + failure->first);
        showError(failure->first, failure->second);
        co_return;
    }

    std::vector<ProviderOverride> overrides =
        m_steps.overrides ? m_steps.overrides() : std::vector<ProviderOverride>{};
    overrides.push_back(ProviderOverride::withValue(SecureStorageProvider, storage));
    overrides.push_back(ProviderOverride::withValue(DbCryptoProvider, dbCrypto));
    m_container = std::make_unique<ProviderContainer>(std::move(overrides));
    if (m_steps.registerScreens) {
        m_steps.registerScreens(*m_container);
    }
    m_root = std::make_unique<RootApp>(*m_container, m_window, *m_scope, m_steps.device);
    // The native window exists before it is shown, so the watch sees its first exposure.
    m_window.winId();
    if (m_steps.runStartupTasks && m_window.windowHandle()) {
        ProviderContainer* container = m_container.get();
        auto tasks = m_steps.runStartupTasks;
        auto run = [container, tasks] { tasks(*container); };
        if (m_window.isVisible()) {
            // Shown already (a retry after an error screen): the app's first frame is the next.
            QTimer::singleShot(0, m_container.get(), run);
        } else {
            new FirstFrameWatch(m_window.windowHandle(), run);
        }
    }
    showWindow();
    if (restoredFromCopy) {
        // Long enough to be read: it says what may be missing.
        m_root->snackBars().showMessage(AppLocalizations::of(&m_window)->secureStoreRestoredFromCopy(),
                                        12'000);
    }
}

void AppStartup::showError(const QString& code, const QString& detail) {
    // No stored preference can be read now: the device's language, the dark theme.
    m_scope->update(std::nullopt, m_steps.device.locale ? m_steps.device.locale() : std::nullopt);
    Theme::instance().apply(*qApp, Brightness::dark);
    auto* page = new StartupErrorPage(
        startupProblemFor(code), detail, boundTo(this, [this] {
            // Not from inside the button's own click: the page goes
            // when the start succeeds.
            QTimer::singleShot(0, this, [this] { runFor(this, run(), QStringLiteral("Startup")); });
        }));
    m_window.setCentralWidget(page);
    showWindow();
}

void AppStartup::showWindow() {
    if (QWidget* central = m_window.centralWidget()) {
        central->ensurePolished();
    }
    if (m_window.layout()) {
        m_window.layout()->activate();
    }
    if (!m_window.isVisible()) {
        m_window.show();
    }
    emit screenShown();
}

} // namespace kelvory
