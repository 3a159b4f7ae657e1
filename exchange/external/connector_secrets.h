#pragma once

#include "platform/provider_container.h"
#include "platform/secret_store.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The secure store as every external import connector uses it: the platform's store behind
// SecureStorage, called straight (not through its guard, which logs and swallows failures),
// so a failing read, write or delete fails the connector's operation.
class ConnectorSecrets {
public:
    explicit ConnectorSecrets(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

    // None when absent; a failed read throws AppError "secure_store_read_failed".
    QCoro::Task<std::optional<QString>> read(QString key) const;
    // Throw the store's failure.
    QCoro::Task<> write(QString key, QString value) const;
    QCoro::Task<> remove(QString key) const;

private:
    std::shared_ptr<SecretStore> m_store;
};

// The one instance the connectors share, over the store of SecureStorageProvider.
extern const Provider<ConnectorSecrets> connectorSecretsProvider;

} // namespace kelvory
