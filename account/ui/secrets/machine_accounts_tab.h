#pragma once

#include "account/secrets/machine_accounts_notifier.h"

#include "l10n/app_localizations.h"

#include "platform/provider_container.h"

#include <QDate>
#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCalendarWidget;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvory {

class CardMenuButton;
class SecretsListFrame;

// The subtitle of an account's card: its token prefix, expiry day, last use and, without
// projects, the no-restriction text, joined by " · ".
QString machineAccountSubtitle(const AppLocalizations& l, const MachineAccount& account);

// The create dialog, then, once the server made the account and context still lives, the
// token dialog; done (when given) runs once both are closed.
void createMachineAccountFlow(QWidget* context, ProviderContainer& container,
                              std::function<void()> done = {});
void showMachineAccountToken(QWidget* context, ProviderContainer& container, const QString& token,
                             std::function<void()> done = {});

// The machine accounts: how a headless client uses a token, a button for a new account, then
// one card per account.
class MachineAccountsTab : public QWidget {
    Q_OBJECT
public:
    explicit MachineAccountsTab(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void render();
    void act(const QString& value, const MachineAccount& account);

    ProviderContainer& m_container;
    std::shared_ptr<MachineAccountsNotifier> m_list;
    SecretsListFrame* m_frame;
};

} // namespace kelvory
