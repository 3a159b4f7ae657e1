#pragma once

#include "exchange/cloud/cloud_backup.h"

#include "platform/provider_container.h"
#include "platform/secret_store.h"

#include <QMap>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The MEGA login record: e-mail as entered (trimmed), the session id and the master key in
// base64url without padding.
struct MegaSession {
    QString email;
    QString sessionId;
    QString masterKey;
};

// The credentials of the cloud providers, each a JSON text under its kind's key in the user's
// secret store. It talks to the store itself, not through the logging wrapper, so a failure
// of the store reaches the caller instead of reading as "not connected".
class CloudTokenStore {
public:
    explicit CloudTokenStore(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

    // Failures of the store are thrown.
    QCoro::Task<> storeCloudToken(CloudProviderType kind, CloudToken token);
    // None when absent or unreadable as a token (no report); a failed read throws.
    QCoro::Task<std::optional<CloudToken>> readCloudToken(CloudProviderType kind);
    QCoro::Task<> deleteCloudToken(CloudProviderType kind);

    QCoro::Task<> saveMegaSession(MegaSession session);
    // None unless all three keys are texts.
    QCoro::Task<std::optional<MegaSession>> readMegaSession();

private:
    QCoro::Task<std::optional<QString>> readRaw(QString key);

    std::shared_ptr<SecretStore> m_store;
};

extern const Provider<CloudTokenStore> cloudTokenStoreProvider;

} // namespace kelvory
