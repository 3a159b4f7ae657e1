/*
 * Sends one account's queued offline edits and deletions to the server, row by row, against item
 * copies the caller has just downloaded. For each edit, replay finds the item's copy and has
 * requestFor turn the row into a request body. The outcome then settles the row: acknowledged with
 * the server's answer, refused under a readable name, deleted, or left in the queue for a later
 * run. Accepted copies also go back in the ReplayOutcome, so that the caller can lay them over a
 * list downloaded before these edits were sent.
 */
#include "session/vault/write_queue_replay.h"

#include "core/cipher_request.h"
#include "core/jwt.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "session/cache/local_database.h"
#include "session/sync/sync_response.h"
#include "session/vault/queued_edit.h"
#include "session/vault/vault_requests.h"

#include <QHash>

namespace kelvory {

WriteQueueReplay::WriteQueueReplay(std::shared_ptr<LocalDatabase> database, std::shared_ptr<Crypto> crypto,
                                   const VaultCaches& caches, std::shared_ptr<Clock> clock)
    : m_database(std::move(database)), m_crypto(std::move(crypto)), m_caches(caches),
      m_clock(std::move(clock)) {}

// Tries the sources from cheapest to dearest: the cached summary, then a name the payload yields
// through queuedEditName, then the payload's own name field decrypted. When none gives a name the
// item's id is returned, so a refusal can still be recorded.
QString WriteQueueReplay::nameOfQueuedItem(const QString& cipherId, const OrderedJson& payload) const {
    if (const auto cached = m_caches.summaryOf(cipherId)) {
        return cached->summary.name;
    }
    if (const auto name = queuedEditName(payload)) {
        return *name;
    }
    try {
        // A missing field and one that is not a string, such as JSON null, both come back as
        // nullopt, so the typed get is reached only for strings.
        auto text = [&](const char* key) -> std::optional<QString> {
            const auto it = payload.find(key);
            return it != payload.end() && it->is_string()
                       ? std::optional(QString::fromStdString(it->get<std::string>()))
                       : std::nullopt;
        };
        const auto key = m_crypto->cipherItemKey(text("key"), text("organizationId"));
        if (key) {
            if (const auto name = m_crypto->decryptWithKey(text("name"), *key)) {
                return *name;
            }
        }
    } catch (const std::exception&) {
        // A locked store or a key that does not open: the id has to do.
    }
    return cipherId;
}

// An empty result means "not now", never "refused": replay then leaves the row in the queue. An
// "update" payload is a finished request that is either sent unchanged or held back, while any
// other edit carries a "changed" object that is laid over the server's copy. Exceptions are logged
// and end as an empty result too, so one bad row does not stop the run.
std::optional<OrderedJson> WriteQueueReplay::requestFor(const QString& action, const OrderedJson& payload,
                                                        const StoredCipher& server,
                                                        const QString& accessToken) const {
    try {
        const CachedCipher cached = server.cached();
        if (action == QLatin1String("update")) {
            // An older build's request: sent as it stands only while it opens with the item's
            // key of now and keeps the item's organisation.
            const auto it = payload.find("organizationId");
            // An absent organizationId and a JSON null both become nullopt, which matches an item
            // that has no organisation in the comparison below.
            const std::optional<QString> organization =
                it != payload.end() && it->is_string()
                    ? std::optional(QString::fromStdString(it->get<std::string>()))
                    : std::nullopt;
            const auto name = payload.find("name");
            if (organization != cached.cipher.organizationId || name == payload.end() || !name->is_string()) {
                return std::nullopt;
            }
            // Its name under the item's key of now tells whether it was sealed with that key; a
            // copy of the item would open with placeholders in place of what does not.
            const auto key = m_crypto->cipherItemKey(cached.cipher.key, cached.cipher.organizationId);
            if (!key || !m_crypto->decryptWithKey(QString::fromStdString(name->get<std::string>()), *key)) {
                return std::nullopt;
            }
            return payload;
        }
        // The base is the server's present copy, not the one the user saw while offline. An item
        // that does not decrypt gives nothing to build on, so the row waits.
        const std::optional<VaultItem> current = m_crypto->decryptCipher(cached.cipher);
        if (!current) {
            return std::nullopt;
        }
        const auto changed = payload.find("changed");
        if (changed == payload.end() || !changed->is_object()) {
            return std::nullopt;
        }
        const VaultItem edited = withChangesOver(*current, *changed);
        return buildCipherRequest(edited, false, {&cached, jwtSubject(accessToken), m_clock->now()},
                                  *m_crypto);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VaultRepo"),
                QStringLiteral("queued edit of %1 waits: %2").arg(server.id, errorText(e)));
        return std::nullopt;
    }
}

// Rows are handled in the order the database returns them. The function current is asked before
// each row, and once it says no, the remaining rows stay queued while the copies acknowledged so
// far are still returned.
QCoro::Task<ReplayOutcome> WriteQueueReplay::replay(HttpClient& client, QString accessToken, QString account,
                                                    std::function<bool()> current,
                                                    const std::vector<StoredCipher>& currentCopies) {
    ReplayOutcome outcome;
    const auto entries = co_await m_database->readWriteQueue(account);
    if (entries.isEmpty()) {
        co_return outcome;
    }
    // The index points into currentCopies, which is itself held by reference across every
    // suspension: the caller must keep that vector alive and unchanged until the replay ends.
    QHash<QString, const StoredCipher*> copies;
    copies.reserve(static_cast<qsizetype>(currentCopies.size()));
    for (const StoredCipher& copy : currentCopies) {
        copies.insert(copy.id, &copy);
    }
    for (const auto& entry : entries) {
        if (!current()) {
            break;
        }
        const bool edit = entry.action == QLatin1String("edit") || entry.action == QLatin1String("update");
        const StoredCipher* server = copies.value(entry.cipherId, nullptr);
        std::optional<HttpRequest> r;
        if (edit && !server) {
            // Not in the server's list: deleted there (an item in the trash is still listed).
            logLine(
                QStringLiteral("VaultRepo"),
                QStringLiteral("queued edit of %1 refused: the server no longer has it").arg(entry.cipherId));
            // No request is sent for this row; 404 is recorded as if the server had answered so,
            // and the user hears of it like any other refusal.
            co_await m_database->refuseQueued(account, entry.id, entry.cipherId,
                                              nameOfQueuedItem(entry.cipherId, entry.payload), 404);
            continue;
        }
        if (edit) {
            const std::optional<OrderedJson> body =
                requestFor(entry.action, entry.payload, *server, accessToken);
            // The loop goes on to the next row here, so an item that cannot be opened does not
            // hold back the edits of other items.
            if (!body) {
                continue; // waits for keys this device can open
            }
            r = vaultRequest(QStringLiteral("PUT"),
                             QStringLiteral("/api/ciphers/") + pathSegment(entry.cipherId), accessToken);
            setJsonBody(*r, *body);
        } else if (entry.action == QLatin1String("delete")) {
            // A deletion needs only the id, so it is sent whether or not the server's list has the
            // item.
            r = vaultRequest(QStringLiteral("DELETE"),
                             QStringLiteral("/api/ciphers/") + pathSegment(entry.cipherId), accessToken);
        }
        // These carry the outcome out of the catch block, because co_await is not allowed inside a
        // handler and the database calls have to come after it.
        bool stop = false;
        bool drop = true;
        std::optional<int> refusal;
        std::optional<HttpResponse> answer;
        // A row whose action is neither an edit nor a deletion has no request: nothing is sent,
        // and the row is deleted at the end of the loop body.
        if (r) {
            try {
                answer = co_await client.send(std::move(*r));
            } catch (const HttpError& e) {
                // An error without a status counts as not definite. So 404 or 409 refuses this row
                // and the run continues, while 401, 429, 503 or no status at all ends the run with
                // the row kept.
                const auto status = e.status();
                // Only a definite refusal loses the edit. An outage, an expired session
                // (401 after the refresh), a time-out, throttling or a server fault keep the
                // row, and the rows after it, for the next sync.
                const bool definite = status && *status >= 400 && *status < 500 && *status != 401 &&
                                      *status != 408 && *status != 429;
                if (definite) {
                    logLine(QStringLiteral("VaultRepo"),
                            QStringLiteral("write queue error for %1: %2")
                                .arg(entry.cipherId, QString::fromUtf8(e.what())));
                    refusal = *status;
                } else {
                    logLine(QStringLiteral("VaultRepo"),
                            QStringLiteral("write queue kept for the next sync at %1: %2")
                                .arg(entry.cipherId, QString::fromUtf8(e.what())));
                    stop = true;
                    drop = false;
                }
            }
        }
        if (stop) {
            break;
        }
        if (refusal) {
            co_await m_database->refuseQueued(account, entry.id, entry.cipherId,
                                              nameOfQueuedItem(entry.cipherId, entry.payload), *refusal);
            continue;
        }
        // The answer to an accepted edit is the item as the server now holds it. It is read here
        // so that the local copy can follow without another download.
        if (edit && answer && !answer->body.isEmpty()) {
            std::optional<StoredCipher> taken;
            try {
                const SyncCipher cipher = readSyncCipher(std::string_view(
                    answer->body.constData(), static_cast<std::size_t>(answer->body.size())));
                // An answer that describes another item is not taken as this row's copy; the row
                // is then treated as sent, without an acknowledged copy.
                if (cipher.id == entry.cipherId) {
                    taken = StoredCipher::of(cipher, CipherText::whole(answer->body));
                }
            } catch (const std::exception& e) {
                logLine(QStringLiteral("VaultRepo"),
                        QStringLiteral("queued edit sent, answer not read: ") + errorText(e));
            }
            if (taken) {
                co_await m_database->acknowledgeQueued(account, entry.id, entry.cipherId, answer->body);
                outcome.acknowledged.push_back(std::move(*taken));
                continue;
            }
        }
        // Reached by deletions that went through and by edits the server accepted without a
        // readable copy of the item in the answer. Their rows must go as well, or the next sync
        // would send them again.
        if (drop) {
            co_await m_database->deleteWriteQueueEntry(entry.id);
        }
    }
    co_return outcome;
}

} // namespace kelvory
