#pragma once

#include "kit/theme.h"

#include "core/secure_storage.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// A preference held in memory: loading until the first read of its key has finished, then a
// value. The store is read once, never watched; a failed read gives the default (the secure
// store reports it as absent), and set() writes the store before it changes the state, so a
// state never shows a value that was not at least attempted to be stored.
class SettingNotifier : public QObject {
    Q_OBJECT
public:
    bool isLoading() const { return m_loading; }
    // Completes once the first read has ended.
    QCoro::Task<> ready();

signals:
    void changed();

protected:
    explicit SettingNotifier(std::shared_ptr<const UiPreferences> storage) : m_storage(std::move(storage)) {}
    void finishLoading();

    std::shared_ptr<const UiPreferences> m_storage;

private:
    bool m_loading = true;
};

// "theme_mode": exactly "dark" or "light", anything else follows the system.
ThemeMode themeModeFromStored(const std::optional<QString>& stored);
QString themeModeText(ThemeMode mode);

class ThemeModeNotifier : public SettingNotifier {
    Q_OBJECT
public:
    explicit ThemeModeNotifier(std::shared_ptr<const UiPreferences> storage);
    // None while loading.
    std::optional<ThemeMode> value() const { return m_value; }
    QCoro::Task<> set(ThemeMode mode);

private:
    QCoro::Task<> build();
    std::optional<ThemeMode> m_value;
};

// "preferred_locale": a language code, or none to follow the device.
class LocaleNotifier : public SettingNotifier {
    Q_OBJECT
public:
    explicit LocaleNotifier(std::shared_ptr<const UiPreferences> storage);
    // None while loading and when the device is followed.
    const std::optional<QString>& value() const { return m_value; }
    // Stores the code in canonical form ("iw" becomes "he"); none deletes the key.
    QCoro::Task<> set(std::optional<QString> languageCode);

private:
    QCoro::Task<> build();
    std::optional<QString> m_value;
};

// The canonical form of a language code: deprecated subtags replaced by their current ones,
// region and script dropped. A code the locale database does not know stays as given.
QString canonicalLanguageCode(const QString& code);

// "compact_view": on only for exactly "true".
class CompactViewNotifier : public SettingNotifier {
    Q_OBJECT
public:
    explicit CompactViewNotifier(std::shared_ptr<const UiPreferences> storage);
    std::optional<bool> value() const { return m_value; }
    // No value yet counts as off.
    QCoro::Task<> toggle();

private:
    QCoro::Task<> build();
    std::optional<bool> m_value;
};

// "tray_enabled": off only for exactly "false". Turning it off is the tray's signal to go:
// whoever owns the tray icon listens to changed().
class TrayEnabledNotifier : public SettingNotifier {
    Q_OBJECT
public:
    explicit TrayEnabledNotifier(std::shared_ptr<const UiPreferences> storage);
    std::optional<bool> value() const { return m_value; }
    QCoro::Task<> set(bool on);

private:
    QCoro::Task<> build();
    std::optional<bool> m_value;
};

// "onboarding_done" equals "true". Invalidate onboardingDoneProvider after completing the
// introduction so that the home routing reads it again.
class OnboardingDone : public SettingNotifier {
    Q_OBJECT
public:
    explicit OnboardingDone(std::shared_ptr<const UiPreferences> storage);
    std::optional<bool> value() const { return m_value; }

private:
    QCoro::Task<> build();
    std::optional<bool> m_value;
};

extern const Provider<ThemeModeNotifier> themeModeProvider;
extern const Provider<LocaleNotifier> localeProvider;
extern const Provider<CompactViewNotifier> compactViewProvider;
extern const Provider<TrayEnabledNotifier> trayEnabledProvider;
extern const Provider<OnboardingDone> onboardingDoneProvider;

} // namespace kelvory
