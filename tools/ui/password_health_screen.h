#pragma once

#include "platform/provider_container.h"

#include <QHash>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace kelvory {

class AppLocalizations;
class DarkWebMonitorNotifier;
class ExpandableCard;
class PasswordHealthNotifier;
struct PasswordHealthReport;
class UrlSafetyNotifier;

inline const QString kPasswordHealthRoute = QStringLiteral("PasswordHealthScreen");

// The password health page: the score ring with its band, the four counts, the categories
// with their logins, the breach check, and the server's URL and e-mail checks. It renders the
// three notifiers' states and rebuilds when any of them changes; a check whose requests
// failed says how much it could not check.
class PasswordHealthScreen : public QWidget {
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
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QLabel* m_error;
    QWidget* m_reportPage = nullptr;
    QToolButton* m_refresh = nullptr;
    QHash<QString, bool> m_expanded; // the cards the user opened or closed
    bool m_renderQueued = false;
    int m_scroll = 0;
};

} // namespace kelvory
