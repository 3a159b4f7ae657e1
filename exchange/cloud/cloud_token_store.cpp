/*
 * Keeps each provider's credentials as one JSON text in the secret store, under the key of its
 * kind. OAuth tokens are converted by the shared token functions, while the MEGA session is
 * written and read here. Reads go through one helper that separates a store that failed, which
 * throws, from an entry that is absent or does not parse, which gives none.
 */
#include "exchange/cloud/cloud_token_store.h"

#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/bounded_json.h"

#include <nlohmann/json.hpp>

namespace kelvory {

QCoro::Task<std::optional<QString>> CloudTokenStore::readRaw(QString key) {
    const SecretRead read = co_await m_store->read(key);
    if (read.isFailed()) {
        // A failed read must not look like an absent entry, or a locked store would show the user
        // as signed out.
        throw AppError(QStringLiteral("secure_store_read_failed"), read.error);
    }
    co_return read.isFound() ? std::optional<QString>(read.value) : std::nullopt;
}

QCoro::Task<> CloudTokenStore::storeCloudToken(CloudProviderType kind, CloudToken token) {
    co_await m_store->write(cloudCredentialKey(kind), cloudTokenJson(token));
}

QCoro::Task<std::optional<CloudToken>> CloudTokenStore::readCloudToken(CloudProviderType kind) {
    const std::optional<QString> raw = co_await readRaw(cloudCredentialKey(kind));
    co_return raw ? parseCloudToken(*raw) : std::nullopt;
}

QCoro::Task<> CloudTokenStore::deleteCloudToken(CloudProviderType kind) {
    co_await m_store->remove(cloudCredentialKey(kind));
}

QCoro::Task<> CloudTokenStore::saveMegaSession(MegaSession session) {
    nlohmann::ordered_json j;
    j["email"] = session.email.toStdString();
    j["session_id"] = session.sessionId.toStdString();
    j["master_key"] = session.masterKey.toStdString();
    co_await m_store->write(cloudCredentialKey(CloudProviderType::mega), QString::fromStdString(j.dump()));
}

// Gives the whole session or nothing: text that is no JSON, JSON that is no object, or one missing
// or non-text key all read as no session.
QCoro::Task<std::optional<MegaSession>> CloudTokenStore::readMegaSession() {
    const std::optional<QString> raw = co_await readRaw(cloudCredentialKey(CloudProviderType::mega));
    if (!raw) {
        co_return std::nullopt;
    }
    nlohmann::json j;
    try {
        j = parseBoundedJson(raw->toStdString());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!j.is_object()) {
        co_return std::nullopt;
    }
    MegaSession session;
    // Pairs each key with the field it fills; the keys must match those written by
    // saveMegaSession.
    for (const auto& [key, field] :
         {std::pair{"email", &session.email}, std::pair{"session_id", &session.sessionId},
          std::pair{"master_key", &session.masterKey}}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) {
            co_return std::nullopt;
        }
        *field = QString::fromStdString(it->get<std::string>());
    }
    co_return session;
}

const Provider<CloudTokenStore> cloudTokenStoreProvider{
    "cloudTokenStoreProvider", [](ProviderContainer& c) {
        // The same store of the user that the app's secure settings live in.
        const std::shared_ptr<SecureStorage> storage = c.read(SecureStorageProvider);
        // Shares ownership of the whole SecureStorage while pointing at the store inside it, so
        // the inner store cannot go before its user does.
        std::shared_ptr<SecretStore> store(storage, &storage->guard().store());
        return std::make_shared<CloudTokenStore>(std::move(store));
    }};

} // namespace kelvory
