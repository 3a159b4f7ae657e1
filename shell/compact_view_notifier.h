#pragma once

#include "platform/provider_container.h"
#include "shell/settings_state.h"

#include <optional>

namespace kelvory {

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

extern const Provider<CompactViewNotifier> compactViewProvider;

} // namespace kelvory
