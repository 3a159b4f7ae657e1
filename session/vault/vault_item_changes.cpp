#include "session/vault/vault_item_changes.h"

#include "core/cipher_request.h"
#include "core/jwt.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "session/cache/local_database.h"
#include "session/cache/sync_cache_patches.h"
#include "session/vault/queued_edit.h"
#include "session/vault/reply_parsing.h"
#include "session/vault/vault_repo.h"
#include "session/vault/vault_requests.h"

namespace kelvory {

namespace {

QString utcIso(const DateTime& when) {
    return when.toUtc().toIso8601();
}

// "HTTP <status>: <message>" as the editor shows a refused create or update.
struct HttpFailureText {
    QString status;
    QString message;
};

HttpFailureText describe(const HttpError& e) {
    HttpFailureText t;
    t.status = e.status() ? QString::number(*e.status()) : QStringLiteral("null");
    if (e.response() && !e.response()->body.isEmpty()) {
        t.message = QString::fromUtf8(e.response()->body);
    } else if (!e.message().isEmpty()) {
        t.message = e.message();
    } else {
        t.message = QStringLiteral("unknown");
    }
    return t;
}

} // namespace

QCoro::Task<> VaultItemChanges::queueEdit(QString account, CachedCipher startedFrom, VaultItem edited) {
    // The request built for the edit checked that this copy decrypts; it is what the user saw.
    const std::optional<VaultItem> before = m_repo.m_crypto->decryptCipher(startedFrom.cipher);
    if (!before) {
        throw AppError(QStringLiteral("item_not_decrypted"));
    }
    co_await m_repo.m_database->enqueueEdit(std::move(account), edited.id, itemToJson(*before),
                                            changedFields(*before, edited));
}

QCoro::Task<VaultItem> VaultItemChanges::createCipher(VaultItem item) {
    // A creation has no offline form (a replay whose answer was lost would create the item
    // twice), so one that cannot have its turn in time fails and creates nothing.
    const auto turn = co_await m_repo.requireChangeTurn();
    const quint64 generation = m_repo.m_generation;
    const QString token = co_await m_repo.requireToken();
    const QString account = co_await m_repo.m_database->accountFor(token);
    const OrderedJson body =
        buildCipherRequest(item, true, {nullptr, jwtSubject(token), m_repo.m_clock->now()}, *m_repo.m_crypto);
    HttpRequest r = vaultRequest(QStringLiteral("POST"), QStringLiteral("/api/ciphers"), token);
    setJsonBody(r, body);
    HttpResponse answer;
    try {
        answer = co_await m_repo.send(std::move(r));
    } catch (const HttpError& e) {
        const auto t = describe(e);
        logLine(QStringLiteral("createCipher"), QStringLiteral("HTTP %1 — %2").arg(t.status, t.message));
        throw AppError(e.code(), QStringLiteral("HTTP %1: %2").arg(t.status, t.message));
    }
    // The server holds the item now. What fails from here is local: it is logged and the
    // creation reported as done, since a retry would make a second copy. The next sync lists
    // the item as the server keeps it.
    VaultItem created = item;
    std::optional<SyncCipher> acknowledged;
    try {
        if (answer.body.isEmpty()) {
            throw AppError(QStringLiteral("bad_response"),
                           QStringLiteral("the created item came back without a body"));
        }
        const SyncCipher cipher = readSyncCipher(
            std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())));
        acknowledged = cipher;
        created.id = cipher.id;
        m_repo.m_caches.ciphers.insert(cipher.id, StoredCipher::of(cipher, CipherText::whole(answer.body)));
        const auto decrypted = m_repo.m_crypto->decryptCipher(cipher);
        if (!decrypted) {
            throw AppError(QStringLiteral("cipher_decrypt_failed"));
        }
        created = *decrypted;
        if (m_repo.m_generation == generation) {
            m_repo.m_caches.items.insert(cipher.id, {*decrypted, cipher.revisionDate});
            m_repo.m_caches.setSummary(cipher.id, {cipher.revisionDate, summarizeItem(*decrypted)});
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("createCipher"),
                QStringLiteral("created on the server, not read back: ") + errorText(e));
    }
    if (acknowledged) {
        co_await m_repo.keepAcknowledged(account, AcknowledgedKind::cipher, acknowledged->id, answer.body);
    }
    co_return created;
}

QCoro::Task<> VaultItemChanges::saveCipher(VaultItem item) {
    std::optional<AsyncMutex::Guard> turn = co_await m_repo.changeTurn();
    // Without its turn in time, the update waits in the write queue, as one made offline does,
    // when the turn is a sync's that has sent the queue already: that sync sends nothing more
    // of the queue, and the next sync's replay waits for this row (queueTurn). Behind a replay
    // or another change it fails instead: the row being sent, or a change of the same item
    // still on its way, would then meet this one.
    std::optional<AsyncMutex::Guard> queueTurn;
    if (!turn) {
        if (!m_repo.m_turns.isLocked()) {
            AsyncMutex::Guard free = co_await m_repo.m_turns.lock(); // let go of meanwhile: taken at once
            turn.emplace(std::move(free));
            m_repo.m_holder = VaultRepo::TurnHolder::change;
        } else if (m_repo.m_holder == VaultRepo::TurnHolder::sync) {
            AsyncMutex::Guard queueing = co_await m_repo.m_queueTurn.lock(); // free: no replay runs
            queueTurn.emplace(std::move(queueing));
        } else {
            throw VaultRepo::busy();
        }
    }
    const quint64 generation = m_repo.m_generation;
    const quint64 accountGeneration = m_repo.m_accountGeneration;
    const QString token = co_await m_repo.requireToken();
    const QString account = co_await m_repo.m_database->accountFor(token);
    m_repo.requireGeneration(generation);
    // Refused without the server's copy (buildCipherRequest), never sent as a new item.
    const auto raw = m_repo.m_caches.ciphers.constFind(item.id);
    std::optional<CachedCipher> cached;
    if (raw != m_repo.m_caches.ciphers.constEnd()) {
        cached = raw->cached();
    }
    const OrderedJson body = buildCipherRequest(
        item, false, {cached ? &*cached : nullptr, jwtSubject(token), m_repo.m_clock->now()},
        *m_repo.m_crypto);
    if (queueTurn) {
        if (accountGeneration != m_repo.m_accountGeneration) {
            throw AppError(QStringLiteral("vault_locked"),
                           QStringLiteral("signed out while the change waited"));
        }
        co_await queueEdit(account, *cached, item);
        m_repo.m_queuedBehindSync.insert(item.id);
        logLine(QStringLiteral("saveCipher"), QStringLiteral("queued behind the running sync"));
        co_return;
    }
    HttpRequest r =
        vaultRequest(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/") + pathSegment(item.id), token);
    setJsonBody(r, body);
    bool queue = false;
    HttpResponse answer;
    try {
        answer = co_await m_repo.send(std::move(r));
    } catch (const HttpError& e) {
        if (!isTransportFailure(e)) {
            const auto t = describe(e);
            logLine(QStringLiteral("saveCipher"), QStringLiteral("HTTP %1 — %2").arg(t.status, t.message));
            throw AppError(e.code(), QStringLiteral("HTTP %1: %2").arg(t.status, t.message));
        }
        queue = true;
    }
    if (queue) {
        // Queued for the account whose token it was sent with, and only while that account is
        // still signed in: after a sign-out the next account's sync must not find it, and the
        // question before the sign-out counted what waited then.
        if (accountGeneration != m_repo.m_accountGeneration) {
            throw AppError(QStringLiteral("vault_locked"),
                           QStringLiteral("signed out while the change was sent"));
        }
        co_await queueEdit(account, *cached, item);
        co_return;
    }
    // Saved on the server: an answer that does not read is logged, not reported as a failed
    // save. The server's copy is kept for the offline view even when a lock or sign-out
    // dropped the copies in memory meanwhile: it is that account's.
    std::optional<SyncCipher> acknowledged;
    if (!answer.body.isEmpty()) {
        try {
            acknowledged = readSyncCipher(
                std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("saveCipher"),
                    QStringLiteral("saved on the server, answer not read: ") + errorText(e));
        }
    }
    if (acknowledged && acknowledged->id == item.id) {
        co_await m_repo.keepAcknowledged(account, AcknowledgedKind::cipher, item.id, answer.body, true);
    } else if (acknowledged) {
        logLine(
            QStringLiteral("saveCipher"),
            QStringLiteral("saved on the server, answer names another item: not kept for the offline view"));
    }
    if (generation != m_repo.m_generation) {
        co_return; // a lock or sign-out dropped the copies meanwhile
    }
    if (acknowledged) {
        m_repo.m_caches.ciphers.insert(item.id,
                                       StoredCipher::of(*acknowledged, CipherText::whole(answer.body)));
    }
    m_repo.dropItem(item.id);
}

QCoro::Task<> VaultItemChanges::softDeleteCipher(QString id) {
    co_await moveToOrFromTrash(std::move(id), true);
}

QCoro::Task<> VaultItemChanges::restoreCipher(QString id) {
    co_await moveToOrFromTrash(std::move(id), false);
}

QCoro::Task<> VaultItemChanges::moveToOrFromTrash(QString id, bool toTrash) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const quint64 generation = m_repo.m_generation;
    const QString token = co_await m_repo.requireToken();
    const QString account = co_await m_repo.m_database->accountFor(token);
    HttpRequest r = vaultRequest(
        QStringLiteral("PUT"),
        QStringLiteral("/api/ciphers/%1/%2")
            .arg(pathSegment(id), toTrash ? QStringLiteral("delete") : QStringLiteral("restore")),
        token);
    const HttpResponse answer = co_await m_repo.send(std::move(r));
    // The change gave the item a new revision, which the next update must name: the server's
    // copy is kept, from the answer or, when the server answers without the item (a trash
    // usually does), asked for. Without it the cached date is patched as the server set it.
    QByteArray copy = answer.body;
    if (copy.isEmpty()) {
        try {
            const HttpResponse fetched = co_await m_repo.send(vaultRequest(
                QStringLiteral("GET"), QStringLiteral("/api/ciphers/") + pathSegment(id), token));
            copy = fetched.body;
        } catch (const HttpError& e) {
            logLine(QStringLiteral("VaultRepo"),
                    QStringLiteral("trashed item not read back: ") + QString::fromUtf8(e.what()));
        }
    }
    m_repo.dropItem(id);
    const QSet<QString> patched{id};
    const std::optional<QString> deletedAt =
        toTrash ? std::optional(utcIso(m_repo.m_clock->now())) : std::nullopt;
    co_await m_repo.m_cacheWriter.flush();
    co_await kelvory::patchSyncCacheCiphers(*m_repo.m_database, patched, deletedAt);
    co_await m_repo.keepChangedCopy(account, id, copy, nullptr, generation);
}

QCoro::Task<> VaultItemChanges::deleteCipherPermanently(QString id) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const QString token = co_await m_repo.requireToken();
    HttpRequest r =
        vaultRequest(QStringLiteral("DELETE"), QStringLiteral("/api/ciphers/") + pathSegment(id), token);
    co_await m_repo.send(std::move(r));
    m_repo.dropItem(id);
    const QSet<QString> removed{id};
    co_await m_repo.m_cacheWriter.flush();
    co_await kelvory::removeFromSyncCache(*m_repo.m_database, removed);
}

namespace {
OrderedJson idsBody(const QStringList& ids) {
    OrderedJson list = OrderedJson::array();
    for (const auto& id : ids) {
        list.push_back(id.toStdString());
    }
    OrderedJson body = OrderedJson::object();
    body["Ids"] = std::move(list);
    return body;
}
} // namespace

QCoro::Task<> VaultItemChanges::softDeleteCiphers(QStringList ids) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const QString token = co_await m_repo.requireToken();
    HttpRequest r = vaultRequest(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/delete"), token);
    setJsonBody(r, idsBody(ids));
    co_await m_repo.send(std::move(r));
    for (const auto& id : ids) {
        m_repo.dropItem(id);
    }
    const QSet<QString> patched(ids.begin(), ids.end());
    const std::optional<QString> deletedAt = utcIso(m_repo.m_clock->now());
    co_await m_repo.m_cacheWriter.flush();
    co_await kelvory::patchSyncCacheCiphers(*m_repo.m_database, patched, deletedAt);
}

QCoro::Task<> VaultItemChanges::deleteCiphersPermanently(QStringList ids) {
    const auto turn = co_await m_repo.requireChangeTurn();
    const QString token = co_await m_repo.requireToken();
    HttpRequest r = vaultRequest(QStringLiteral("DELETE"), QStringLiteral("/api/ciphers"), token);
    setJsonBody(r, idsBody(ids));
    co_await m_repo.send(std::move(r));
    for (const auto& id : ids) {
        m_repo.dropItem(id);
    }
    const QSet<QString> removed(ids.begin(), ids.end());
    co_await m_repo.m_cacheWriter.flush();
    co_await kelvory::removeFromSyncCache(*m_repo.m_database, removed);
}

} // namespace kelvory
