#pragma once

#include "core/crypto.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace kelvory {

class LocalDatabase;

// What one replay did.
struct ReplayOutcome {
    // The server's answers to the edits it took, in the order sent: each is already stored as
    // the acknowledged copy of its item, and stands for it in the list this sync brings.
    std::vector<StoredCipher> acknowledged;
};

// Sends the edits one account queued while the server could not be reached, oldest first,
// with that account's token; other accounts' rows are not read. It runs once the sync has
// downloaded the server's current state and opened its keys: each queued edit's changed
// fields are laid over the server's item as it is now (currentCopies), and the request is
// built from that, under the key the item has now and with its current revision. Nothing
// sealed when the edit was made is ever sent, so a key rotation or a move into an
// organisation elsewhere leaves every item readable and where it is.
//
// A row whose item the server no longer lists is refused as deleted elsewhere; a row whose
// item does not open with the keys the account has now (a new key this device cannot open
// yet) waits, counted, for a sync that can. A row is dropped on a definite 4xx refusal, which
// is kept in the database (refuseQueued) until the user has been told; 401, 408, 429, 5xx and outages keep
// it, and the rows after it, and stop the replay. So does a sign-out (current() turns false). A row the
// server took goes in the transaction that stores the server's answer as its acknowledged copy.
//
// Rows queued by older builds hold a whole request sealed with the account's key of that
// moment. They are sent as they are only while that request still opens with the item's key
// of now and names the item's organisation; otherwise they wait, never sent over a key change.
class WriteQueueReplay {
public:
    WriteQueueReplay(std::shared_ptr<LocalDatabase> database, std::shared_ptr<Crypto> crypto,
                     const VaultCaches& caches, std::shared_ptr<Clock> clock);

    QCoro::Task<ReplayOutcome> replay(HttpClient& client, QString accessToken, QString account,
                                      std::function<bool()> current,
                                      const std::vector<StoredCipher>& currentCopies);

private:
    // The item's name for the user's message: from its summary, else from the queued row,
    // else its id.
    QString nameOfQueuedItem(const QString& cipherId, const OrderedJson& payload) const;
    // The request for one row over the server's copy, or none: the row waits.
    std::optional<OrderedJson> requestFor(const QString& action, const OrderedJson& payload,
                                          const StoredCipher& server, const QString& accessToken) const;

    std::shared_ptr<LocalDatabase> m_database;
    std::shared_ptr<Crypto> m_crypto;
    const VaultCaches& m_caches;
    std::shared_ptr<Clock> m_clock;
};

} // namespace kelvory
