#pragma once

#include "kit/widgets/brand_widgets.h"
#include "platform/provider_container.h"
#include "shell/entry/onboarding_pager.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QVariantAnimation;

namespace kelvory {

class AppLocalizations;

// The four pages, in their order, in the catalogue's language.
std::vector<OnboardingPage> onboardingPages(const AppLocalizations& l);

// The first-run introduction: four pages paged through with "Next" or skipped. Finishing
// stores "onboarding_done" and then runs onCompleted (the owner invalidates what the home
// routing reads), so the router moves on.
class OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    OnboardingScreen(ProviderContainer& container, std::function<void()> onCompleted,
                     QWidget* parent = nullptr);

    int currentPage() const;
    OnboardingPager* pager() const { return m_pager; }

    void advanceOnboarding();
    void completeOnboarding();

private:
    void applyTexts(const AppLocalizations& l);
    void updateButton();

    ProviderContainer& m_container;
    std::function<void()> m_onCompleted;
    QPushButton* m_skip;
    OnboardingPager* m_pager;
    OnboardingDots* m_dots;
    QPushButton* m_next;
};

} // namespace kelvory
