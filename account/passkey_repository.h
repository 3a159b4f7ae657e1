/*
 * Stands between the code that shows passkeys and the API: it holds a shared PasskeyApi and hands
 * its credential list on unchanged.
 */
#pragma once

#include "account/passkey_api.h"
#include "platform/provider_container.h"

#include <QList>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class PasskeyRepository {
public:
    explicit PasskeyRepository(std::shared_ptr<PasskeyApi> api) : m_api(std::move(api)) {}
    QCoro::Task<QList<PasskeyCredential>> listCredentials() const;

private:
    std::shared_ptr<PasskeyApi> m_api;
};

extern const Provider<PasskeyRepository> passkeyRepositoryProvider;

} // namespace kelvory
