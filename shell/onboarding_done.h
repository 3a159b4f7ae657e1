#pragma once

#include "platform/provider_container.h"
#include "shell/settings_state.h"

#include <optional>

namespace kelvory {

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

extern const Provider<OnboardingDone> onboardingDoneProvider;

} // namespace kelvory
