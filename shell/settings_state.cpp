/*
 * Keeps the stored interface settings in memory: theme, language, compact view, tray and whether
 * onboarding is done. Each notifier sets its read going in its constructor, and finishLoading()
 * ends the loading state once the value is in place. Changes go the other way: the new value is
 * written to storage first, then taken into `m_value` and announced through `changed`. The
 * providers at the end build each notifier over the same storage provider.
 */
#include "shell/settings_state.h"
#include "shell/compact_view_notifier.h"
#include "shell/locale_notifier.h"
#include "shell/onboarding_done.h"
#include "shell/theme_mode_notifier.h"
#include "shell/tray_enabled_notifier.h"

#include "platform/async.h"
#include "platform/run_for.h"

#include <QCoroSignal>
#include <QLocale>

namespace kelvory {

// Returns straight away once loading is over, since no further `changed` may come to wake the
// caller. Before that it waits for the signal that finishLoading() emits.
QCoro::Task<> SettingNotifier::ready() {
    if (m_loading) {
        co_await qCoro(this, &SettingNotifier::changed);
    }
}

// Callers must set `m_value` first. The flag falls before the signal, so a listener that asks
// during `changed` already finds the setting loaded.
void SettingNotifier::finishLoading() {
    m_loading = false;
    emit changed();
}

// Anything but the exact texts "dark" and "light" means the system theme: no stored value,
// "system", or a differently cased "Dark".
ThemeMode themeModeFromStored(const std::optional<QString>& stored) {
    if (stored == QLatin1String("dark")) {
        return ThemeMode::dark;
    }
    if (stored == QLatin1String("light")) {
        return ThemeMode::light;
    }
    return ThemeMode::system;
}

// The inverse of themeModeFromStored(): each text written here must be read back there as the same
// mode, or the choice would change at the next start.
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
    runFor(this, build(), QStringLiteral("ThemeModeNotifier"));
}

QCoro::Task<> ThemeModeNotifier::build() {
    const Steps step(this);
    const auto stored = co_await step(m_storage->readThemeMode());
    m_value = themeModeFromStored(stored);
    finishLoading();
}

QCoro::Task<> ThemeModeNotifier::set(ThemeMode mode) {
    const Steps step(this);
    // If the write throws, the lines below do not run, so the old mode stays in force and no
    // listener hears of a change.
    co_await step(m_storage->writeThemeMode(themeModeText(mode)));
    m_value = mode;
    emit changed();
}

// Cuts a locale down to its language, so "de_AT" becomes "de". A code QLocale does not know yields
// the C locale and is returned unchanged rather than turned into the code for C.
QString canonicalLanguageCode(const QString& code) {
    const QLocale locale(code);
    if (locale.language() == QLocale::C) {
        return code;
    }
    return QLocale::languageToCode(locale.language());
}

LocaleNotifier::LocaleNotifier(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    runFor(this, build(), QStringLiteral("LocaleNotifier"));
}

QCoro::Task<> LocaleNotifier::build() {
    const Steps step(this);
    const auto stored = co_await step(m_storage->readPreferredLocale());
    // The stored code is taken as it is; only set() brings codes into canonical form.
    m_value = stored;
    finishLoading();
}

QCoro::Task<> LocaleNotifier::set(std::optional<QString> languageCode) {
    const Steps step(this);
    // Stays empty when no language is given, and that is written too, so an earlier choice is
    // replaced.
    std::optional<QString> stored;
    if (languageCode) {
        stored = canonicalLanguageCode(*languageCode);
    }
    co_await step(m_storage->writePreferredLocale(stored));
    // Takes the canonical code, not the argument: after set("de_AT") both storage and memory hold
    // "de", as the next load will.
    m_value = stored;
    emit changed();
}

CompactViewNotifier::CompactViewNotifier(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    runFor(this, build(), QStringLiteral("CompactViewNotifier"));
}

QCoro::Task<> CompactViewNotifier::build() {
    const Steps step(this);
    const bool compact = co_await step(m_storage->readCompactView());
    m_value = compact;
    finishLoading();
}

QCoro::Task<> CompactViewNotifier::toggle() {
    const Steps step(this);
    // A value not yet loaded counts as off, so a toggle then asks for on; a loaded true gives
    // false.
    const bool next = !m_value.value_or(false);
    co_await step(m_storage->writeCompactView(next));
    m_value = next;
    emit changed();
}

TrayEnabledNotifier::TrayEnabledNotifier(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    runFor(this, build(), QStringLiteral("TrayEnabledNotifier"));
}

QCoro::Task<> TrayEnabledNotifier::build() {
    const Steps step(this);
    const bool on = co_await step(m_storage->readTrayEnabled());
    m_value = on;
    finishLoading();
}

QCoro::Task<> TrayEnabledNotifier::set(bool on) {
    const Steps step(this);
    // Written before the value changes, so after a refused write the settings screen can put its
    // switch back to the value still in force.
    co_await step(m_storage->writeTrayEnabled(on));
    m_value = on;
    emit changed();
}

OnboardingDone::OnboardingDone(std::shared_ptr<const UiPreferences> storage)
    : SettingNotifier(std::move(storage)) {
    runFor(this, build(), QStringLiteral("OnboardingDone"));
}

QCoro::Task<> OnboardingDone::build() {
    const Steps step(this);
    const bool done = co_await step(m_storage->readOnboardingDone());
    m_value = done;
    finishLoading();
}

// The notifier handed out may still be loading, so code that needs the stored value awaits ready()
// before reading it. The same holds for the providers below.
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
