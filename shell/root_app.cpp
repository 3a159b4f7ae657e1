#include "shell/root_app.h"

#include "shell/app_shell.h"
#include "shell/home_router.h"
#include "shell/locale_notifier.h"
#include "shell/routes.h"
#include "shell/theme_mode_notifier.h"

#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/theme.h"
#include "l10n/localization_scope.h"

#include "core/clipboard_service.h"
#include "platform/app_error.h"
#include "platform/clock_providers.h"
#include "session/auth/activity_tracker.h"
#include "session/auth/lock_notifier.h"
#include "session/plaintext_holders.h"

#include <QApplication>
#include <QMainWindow>
#include <QVBoxLayout>

namespace kelvory {

DeviceSettings systemDeviceSettings() {
    DeviceSettings device;
    device.locale = []() -> std::optional<QLocale> {
        const QStringList languages = QLocale::system().uiLanguages();
        if (languages.isEmpty()) {
            return std::nullopt;
        }
        return QLocale(languages.first());
    };
    // Qt 6.4 offers no colour-scheme query; the platform theme's palette tells light from dark.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    device.brightness = window.lightness() < 128 ? Brightness::dark : Brightness::light;
    return device;
}

void RootApp::leaveToHome() {
    m_navigator->closeDialogs();
    m_navigator->popToFirst();
    try {
        m_container.read(clipboardServiceProvider)->clearCopiesNow();
    } catch (const AppError&) {
        // No clipboard on this platform: nothing was copied.
    }
}

bool RootApp::holdsNoPlaintext() const {
    return m_navigator->depth() <= 1 && m_navigator->openDialogCount() == 0;
}

RootApp::RootApp(ProviderContainer& container, QMainWindow& window, LocalizationScope& scope,
                 DeviceSettings device, QObject* parent)
    : QObject(parent),
      PlaintextHolder(*container.read(plaintextHoldersProvider),
                      {QStringLiteral("open pages and dialogs"), HeldVault::either, LetGoTurn::screens}),
      m_container(container), m_window(window), m_scope(scope), m_device(std::move(device)),
      m_navigator(new Navigator), m_router(new HomeRouter(container)) {
    setObjectName(QStringLiteral("rootApp"));
    m_window.setWindowTitle(QStringLiteral("Kelvory"));

    const auto themeMode = m_container.read(themeModeProvider);
    connect(themeMode.get(), &ThemeModeNotifier::changed, this, &RootApp::applyTheme);
    applyTheme();
    const auto locale = m_container.read(localeProvider);
    connect(locale.get(), &LocaleNotifier::changed, this, &RootApp::applyLanguage);
    applyLanguage();

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("rootContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_navigator->setRoutes(m_container.read(routeRegistryProvider).get());
    m_navigator->push(new AppShell(m_container, m_router));
    m_window.setCentralWidget(content);
    m_snackBars = new SnackBarHost(content, *m_container.read(timerFactoryProvider));

    m_tracker = std::make_unique<ActivityTracker>(m_container);
    connect(m_tracker.get(), &ActivityTracker::popToFirstRoute, this, &RootApp::leaveToHome);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            m_tracker->onApplicationResumed();
        }
    });
    // Every press of the application counts, on pages and dialogs alike.
    qApp->installEventFilter(this);
}

RootApp::~RootApp() {
    qApp->removeEventFilter(this);
}

bool RootApp::eventFilter(QObject* watched, QEvent* event) {
    // A press may reach the filter once per widget it propagates through; recording it again
    // only sets the same time. Keys count as presses do: a keyboard user is as present.
    if (isUserPress(event->type()) && watched->isWidgetType()) {
        m_tracker->recordActivity();
    }
    // A finger awaited for a window the user closed would confirm something nobody sees.
    if (watched == &m_window && event->type() == QEvent::Close) {
        m_container.read(LocalAuthProvider)->cancel();
    }
    return QObject::eventFilter(watched, event);
}

void RootApp::applyTheme() {
    const auto mode = m_container.read(themeModeProvider)->value();
    // Until the stored mode is known the app is dark, so a dark setting never flashes light.
    const Brightness brightness = mode ? brightnessFor(*mode, m_device.brightness) : Brightness::dark;
    Theme::instance().apply(*qApp, brightness);
}

void RootApp::applyLanguage() {
    const auto stored = m_container.read(localeProvider)->value();
    m_scope.update(stored, m_device.locale ? m_device.locale() : std::nullopt);
    // Qt's own controls (standard buttons, file dialogs) in the same language.
    m_toolkitTexts.follow(m_scope.language());
}

} // namespace kelvory
