#pragma once

#include "platform/provider_container.h"
#include "shell/settings_state.h"

#include <optional>

namespace kelvory {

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

extern const Provider<TrayEnabledNotifier> trayEnabledProvider;

} // namespace kelvory
