#pragma once

#include "account/secrets/secrets_state.h"
#include "account/secrets/watched_lists.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The secrets of one project, or (key none) every secret of the user.
class SecretItemsNotifier : public SecretsList<SecretItem> {
public:
    SecretItemsNotifier(ProviderContainer& container, std::optional<QString> projectId);
    const std::optional<QString>& projectId() const { return m_projectId; }

    QCoro::Task<> refreshSecrets() { return reload(); }
    // Filed under the given project, else under this list's.
    QCoro::Task<SecretItem> createSecret(QString key, QString value, std::optional<QString> note,
                                         std::optional<QString> projectId);
    // The project as given: no project leaves the secret's project as the server has it.
    QCoro::Task<> updateSecret(QString id, QString key, QString value, QString note,
                               std::optional<QString> projectId);
    QCoro::Task<> deleteSecret(QString id);

protected:
    QCoro::Task<QList<SecretItem>> fetch(std::shared_ptr<SecretsService> service) const override;

private:
    std::optional<QString> m_projectId;
};

// The list lives while a screen watches it (watch(container, provider)) and is fetched when
// it is first watched; peek() finds it only while it lives.
extern const WatchedProvider<SecretItemsNotifier, std::optional<QString>> secretItemsProvider;

} // namespace kelvory
