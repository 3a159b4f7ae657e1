#include "shell/settings_state.h"

#include "platform/async.h"

#include <QCoroSignal>
#include <QLocale>

namespace kelvory {

QCoro::Task<> SettingNotifier::ready() {
    if (m_loading) {
        QPointer<SettingNotifier> guard(this);
        co_await qCoro(this, &SettingNotifier::changed);
        if (!alive(guard)) {
            co_return;
        }
    }
}

void SettingNotifier::finishLoading() {
    m_loading = false;
    emit changed();
}

ThemeMode themeModeFromStored(const std::optional<QString>& stored) {
    if (stored == QLatin1String("dark")) {
        return ThemeMode::dark;
    }
    if (stored == QLatin1String("light")) {
        return ThemeMode::light;
    }
    return ThemeMode::system;
}

QString themeModeText(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

ThemeModeNotifier::ThemeModeNotifier(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    fireAndForget(build(), QStringLiteral("ThemeModeNotifier"));
}

QCoro::Task<> ThemeModeNotifier::build() {
    QPointer<ThemeModeNotifier> guard(this);
    const auto stored = co_await m_storage->readThemeMode();
    if (!alive(guard)) {
        co_return;
    }
    m_value = themeModeFromStored(stored);
    finishLoading();
}

QCoro::Task<> ThemeModeNotifier::set(ThemeMode mode) {
    QPointer<ThemeModeNotifier> guard(this);
    co_await m_storage->writeThemeMode(themeModeText(mode));
    if (!alive(guard)) {
        co_return;
    }
    m_value = mode;
    emit changed();
}

QString canonicalLanguageCode(const QString& code) {
    const QLocale locale(code);
    if (locale.language() == QLocale::C) {
        return code;
    }
    return QLocale::languageToCode(locale.language());
}

LocaleNotifier::LocaleNotifier(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    fireAndForget(build(), QStringLiteral("LocaleNotifier"));
}

QCoro::Task<> LocaleNotifier::build() {
    QPointer<LocaleNotifier> guard(this);
    const auto stored = co_await m_storage->readPreferredLocale();
    if (!alive(guard)) {
        co_return;
    }
    m_value = stored;
    finishLoading();
}

QCoro::Task<> LocaleNotifier::set(std::optional<QString> languageCode) {
    QPointer<LocaleNotifier> guard(this);
    std::optional<QString> stored;
    if (languageCode) {
        stored = canonicalLanguageCode(*languageCode);
    }
    co_await m_storage->writePreferredLocale(stored);
    if (!alive(guard)) {
        co_return;
    }
    m_value = stored;
    emit changed();
}

CompactViewNotifier::CompactViewNotifier(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    fireAndForget(build(), QStringLiteral("CompactViewNotifier"));
}

QCoro::Task<> CompactViewNotifier::build() {
    QPointer<CompactViewNotifier> guard(this);
    const bool compact = co_await m_storage->readCompactView();
    if (!alive(guard)) {
        co_return;
    }
    m_value = compact;
    finishLoading();
}

QCoro::Task<> CompactViewNotifier::toggle() {
    QPointer<CompactViewNotifier> guard(this);
    const bool next = !m_value.value_or(false);
    co_await m_storage->writeCompactView(next);
    if (!alive(guard)) {
        co_return;
    }
    m_value = next;
    emit changed();
}

TrayEnabledNotifier::TrayEnabledNotifier(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    fireAndForget(build(), QStringLiteral("TrayEnabledNotifier"));
}

QCoro::Task<> TrayEnabledNotifier::build() {
    QPointer<TrayEnabledNotifier> guard(this);
    const bool on = co_await m_storage->readTrayEnabled();
    if (!alive(guard)) {
        co_return;
    }
    m_value = on;
    finishLoading();
}

QCoro::Task<> TrayEnabledNotifier::set(bool on) {
    QPointer<TrayEnabledNotifier> guard(this);
    co_await m_storage->writeTrayEnabled(on);
    if (!alive(guard)) {
        co_return;
    }
    m_value = on;
    emit changed();
}

OnboardingDone::OnboardingDone(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    fireAndForget(build(), QStringLiteral("OnboardingDone"));
}

QCoro::Task<> OnboardingDone::build() {
    QPointer<OnboardingDone> guard(this);
    const bool done = co_await m_storage->readOnboardingDone();
    if (!alive(guard)) {
        co_return;
    }
    m_value = done;
    finishLoading();
}

const Provider<ThemeModeNotifier> themeModeProvider{
    "themeModeProvider",
    [](ProviderContainer& c) { return std::make_shared<ThemeModeNotifier>(c.read(SecureStorageProvider)); }};
const Provider<LocaleNotifier> localeProvider{
    "localeProvider",
    [](ProviderContainer& c) { return std::make_shared<LocaleNotifier>(c.read(SecureStorageProvider)); }};
const Provider<CompactViewNotifier> compactViewProvider{"compactViewProvider", [](ProviderContainer& c) {
                                                            return std::make_shared<CompactViewNotifier>(
                                                                c.read(SecureStorageProvider));
                                                        }};
const Provider<TrayEnabledNotifier> trayEnabledProvider{"trayEnabledProvider", [](ProviderContainer& c) {
                                                            return std::make_shared<TrayEnabledNotifier>(
                                                                c.read(SecureStorageProvider));
                                                        }};
const Provider<OnboardingDone> onboardingDoneProvider{
    "onboardingDoneProvider",
    [](ProviderContainer& c) { return std::make_shared<OnboardingDone>(c.read(SecureStorageProvider)); }};

} // namespace kelvory
