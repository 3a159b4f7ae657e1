#pragma once

#include "platform/provider_container.h"
#include "shell/settings_state.h"

#include <QString>

#include <optional>

namespace kelvory {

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

extern const Provider<LocaleNotifier> localeProvider;

} // namespace kelvory
