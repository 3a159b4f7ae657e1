#pragma once

#include "core/crypto.h"
#include "platform/http_client.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kelvory {

class LocalDatabase;

// Sends the edits one account queued while the server could not be reached, oldest first,
// with that account's token; other accounts' rows are not read. A row is dropped only on a
// definite 4xx refusal, which is reported as a RejectedWrite; 401, 408, 429, 5xx and outages
// keep it, and the rows after it, and stop the replay. So does a sign-out (current() turns
// false): the rows left wait for their account.
class WriteQueueReplay {
public:
    WriteQueueReplay(std::shared_ptr<LocalDatabase> database, std::shared_ptr<Crypto> crypto,
                     const VaultCaches& caches);

    QCoro::Task<QList<RejectedWrite>> replay(HttpClient& client, QString accessToken, QString account,
                                             std::function<bool()> current);

private:
    // The item's name for the user's message: from its summary, else from the queued body,
    // else its id.
    QString nameOfQueuedItem(const QString& cipherId, const OrderedJson& payload) const;

    std::shared_ptr<LocalDatabase> m_database;
    std::shared_ptr<Crypto> m_crypto;
    const VaultCaches& m_caches;
};

} // namespace kelvory
