/*
 * Passes a connector's reads, writes and removals straight to the secret store and turns a failed
 * read into an exception, so that an unreadable value is not mistaken for an absent one. Each
 * method first copies the store's shared pointer into its own coroutine, which keeps the store
 * alive across the wait even if this object goes meanwhile.
 */
#include "exchange/external/connector_secrets.h"

#include "core/secure_storage.h"
#include "platform/app_error.h"

namespace kelvory {

QCoro::Task<std::optional<QString>> ConnectorSecrets::read(QString key) const {
    const std::shared_ptr<SecretStore> store = m_store;
    const SecretRead result = co_await store->read(std::move(key));
    if (result.isFailed()) {
        throw AppError(QStringLiteral("secure_store_read_failed"), result.error);
    }
    // Only a read that worked gets here, so none means that the key is absent.
    if (!result.isFound()) {
        co_return std::nullopt;
    }
    co_return result.value;
}

QCoro::Task<> ConnectorSecrets::write(QString key, QString value) const {
    const std::shared_ptr<SecretStore> store = m_store;
    co_await store->write(std::move(key), std::move(value));
}

QCoro::Task<> ConnectorSecrets::remove(QString key) const {
    const std::shared_ptr<SecretStore> store = m_store;
    co_await store->remove(std::move(key));
}

const Provider<ConnectorSecrets> connectorSecretsProvider{
    "connectorSecretsProvider", [](ProviderContainer& c) {
        const std::shared_ptr<SecureStorage> storage = c.read(SecureStorageProvider);
        // The store lives as long as the storage that owns it.
        std::shared_ptr<SecretStore> store(storage, &storage->guard().store());
        return std::make_shared<ConnectorSecrets>(std::move(store));
    }};

} // namespace kelvory
