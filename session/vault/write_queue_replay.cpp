#include "session/vault/write_queue_replay.h"

#include "platform/log.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_requests.h"

namespace kelvory {

WriteQueueReplay::WriteQueueReplay(std::shared_ptr<LocalDatabase> database, std::shared_ptr<Crypto> crypto,
                                   const VaultCaches& caches)
    : m_database(std::move(database)), m_crypto(std::move(crypto)), m_caches(caches) {}

QString WriteQueueReplay::nameOfQueuedItem(const QString& cipherId, const OrderedJson& payload) const {
    if (const auto cached = m_caches.summaryOf(cipherId)) {
        return cached->summary.name;
    }
    try {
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

QCoro::Task<QList<RejectedWrite>> WriteQueueReplay::replay(HttpClient& client, QString accessToken,
                                                           QString account, std::function<bool()> current) {
    QList<RejectedWrite> rejected;
    const auto entries = co_await m_database->readWriteQueue(std::move(account));
    for (const auto& entry : entries) {
        if (!current()) {
            break;
        }
        std::optional<HttpRequest> r;
        if (entry.action == QLatin1String("update")) {
            r = vaultRequest(QStringLiteral("PUT"),
                             QStringLiteral("/api/ciphers/") + pathSegment(entry.cipherId), accessToken);
            setJsonBody(*r, entry.payload);
        } else if (entry.action == QLatin1String("delete")) {
            r = vaultRequest(QStringLiteral("DELETE"),
                             QStringLiteral("/api/ciphers/") + pathSegment(entry.cipherId), accessToken);
        }
        bool stop = false;
        bool drop = true;
        if (r) {
            try {
                co_await client.send(std::move(*r));
            } catch (const HttpError& e) {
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
                    rejected.append(
                        {entry.cipherId, nameOfQueuedItem(entry.cipherId, entry.payload), *status});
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
        if (drop) {
            co_await m_database->deleteWriteQueueEntry(entry.id);
        }
    }
    co_return rejected;
}

} // namespace kelvory
