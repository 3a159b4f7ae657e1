#pragma once

#include "kit/theme.h"
#include "platform/provider_container.h"
#include "shell/settings_state.h"

#include <QString>

#include <optional>

namespace kelvory {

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

extern const Provider<ThemeModeNotifier> themeModeProvider;

} // namespace kelvory
