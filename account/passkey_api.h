#pragma once

#include "core/secure_storage_views.h"
#include "platform/date_time.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class ApiClientHolder;

// One WebAuthn credential the server keeps for the account.
struct PasskeyCredential {
    QString id;
    QString name; // "Passkey" when the server has none
    DateTime createdAt;
    std::optional<DateTime> lastUsedAt;
    bool backupState = false;
    bool operator==(const PasskeyCredential&) const = default;
};

// The credential list request: the bearer token when one is stored, nothing else.
class PasskeyApi {
public:
    PasskeyApi(std::shared_ptr<ApiClientHolder> api, std::shared_ptr<const SessionSecrets> storage);
    QCoro::Task<HttpHeaders> passkeyRequestOptions() const;
    // A reply without "success": true is the empty list; one of the wrong shape fails.
    QCoro::Task<QList<PasskeyCredential>> fetchPasskeyCredentials() const;

private:
    std::shared_ptr<ApiClientHolder> m_api;
    std::shared_ptr<const SessionSecrets> m_storage;
};

extern const Provider<PasskeyApi> passkeyApiProvider;

} // namespace kelvory
