// `PasswordHealthScreen` (route "PasswordHealthScreen"): the painted `HealthScoreRing`, band and
// analysed count, the four count tiles, the breach-check button (kept while passwords are
// unchecked), the four category cards (`ExpandableCard`, rows in a `FindingList`: a list view with
// a painting delegate, never a widget per login), the URL-safety and dark-web cards; a check whose
// requests failed shows how many it could not check.
#pragma once

#include "platform/provider_container.h"
#include "tools/ui/tool_page.h"

#include <QHash>

#include <memory>

class QLabel;

namespace kelvory {

class AppLocalizations;
class DarkWebMonitorNotifier;
class ExpandableCard;
class PasswordHealthNotifier;
struct PasswordHealthReport;
class UrlSafetyNotifier;

// The password health page: the score ring with its band, the four counts, the categories
// with their logins, the breach check, and the server's URL and e-mail checks. It renders the
// three notifiers' states and rebuilds when any of them changes; a check whose requests
// failed says how much it could not check.
class PasswordHealthScreen : public ToolPage {
    Q_OBJECT
public:
    explicit PasswordHealthScreen(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void render();
    QWidget* buildReport(const PasswordHealthReport& report, const AppLocalizations& l);
    QWidget* buildUrlCard(const AppLocalizations& l);
    QWidget* buildDarkWebCard(const AppLocalizations& l);
    // Opens a card as the user left it, else as its content asks.
    void place(ExpandableCard* card, bool openByDefault);

    std::shared_ptr<PasswordHealthNotifier> m_health;
    std::shared_ptr<UrlSafetyNotifier> m_urls;
    std::shared_ptr<DarkWebMonitorNotifier> m_darkWeb;
    QWidget* m_loading;
    QLabel* m_error;
    QHash<QString, bool> m_expanded; // the cards the user opened or closed
    bool m_renderQueued = false;
};

} // namespace kelvory
