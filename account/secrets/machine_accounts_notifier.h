#pragma once

#include "account/secrets/secrets_state.h"
#include "account/secrets/watched_lists.h"
#include "platform/date_time.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class MachineAccountsNotifier : public SecretsList<MachineAccount> {
public:
    explicit MachineAccountsNotifier(ProviderContainer& container);

    QCoro::Task<> refreshMachineAccounts() { return reload(); }
    QCoro::Task<MachineAccountToken> createAccount(QString name, QStringList projectIds,
                                                   std::optional<DateTime> expiresAt);
    QCoro::Task<> setAccountDisabled(QString id, bool disabled);
    QCoro::Task<> deleteAccount(QString id);

protected:
    QCoro::Task<QList<MachineAccount>> fetch(std::shared_ptr<SecretsService> service) const override;
};

// The list lives while a screen watches it (watch(container, provider)) and is fetched when
// it is first watched; peek() finds it only while it lives.
extern const WatchedProvider<MachineAccountsNotifier> machineAccountsProvider;

} // namespace kelvory
