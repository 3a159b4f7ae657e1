#pragma once

#include "account/settled.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QObject>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class ApiClientHolder;

// Whether the server offers the passkey list at all: asked once, without credentials, when
// first read. A server that answers, even with a refusal, has the endpoint; a missing route
// (404) or a server that cannot be reached has not.
class PasskeysAvailability : public QObject {
    Q_OBJECT
public:
    explicit PasskeysAvailability(std::shared_ptr<ApiClientHolder> api);
    const Settled<bool>& state() const { return m_state; }
    static QCoro::Task<bool> probe(std::shared_ptr<HttpClient> client);

signals:
    void changed();

private:
    QCoro::Task<> run();
    std::shared_ptr<ApiClientHolder> m_api;
    Settled<bool> m_state;
};

extern const Provider<PasskeysAvailability> passkeysAvailableProvider;

} // namespace kelvory
