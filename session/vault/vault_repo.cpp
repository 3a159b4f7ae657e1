#include "session/vault/vault_repo.h"

#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

#include "core/cipher_batch_decryption.h"
#include "core/cipher_decryption.h"
#include "core/cipher_request.h"
#include "core/enc_string.h"
#include "core/jwt.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/log.h"
#include "platform/memory_release.h"
#include "session/auth/token_refresh.h"
#include "session/cache/local_database.h"
#include "session/cache/sync_cache_patches.h"
#include "session/server/http_clients.h"
#include "session/vault/queued_edit.h"
#include "session/vault/reply_parsing.h"
#include "session/vault/vault_requests.h"

#include <QThread>

#include <QCoroFuture>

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

// A folder as the server keeps it, in the form of the sync reply's folders: the name as it
// was sent (under the user key), and the revision the server named, if any.
QByteArray folderCopy(const QString& id, const OrderedJson& encryptedName, const OrderedJson* revision) {
    OrderedJson folder = OrderedJson::object();
    folder["id"] = id.toStdString();
    folder["name"] = encryptedName;
    folder["revisionDate"] = revision && revision->is_string() ? *revision : OrderedJson(nullptr);
    return QByteArray::fromStdString(folder.dump());
}

AppError busy() {
    return AppError(QStringLiteral("vault_busy"),
                    QStringLiteral("the vault is still busy with the server; nothing was changed"));
}

} // namespace

VaultRepo::VaultRepo(PlaintextHolders& holders, std::shared_ptr<const SessionSecrets> storage,
                     std::shared_ptr<Crypto> crypto, std::shared_ptr<LocalDatabase> database,
                     ClientFactory clients, std::shared_ptr<Clock> clock, QObject* parent,
                     std::shared_ptr<TimerFactory> timers)
    : QObject(parent),
      PlaintextHolder(holders, {QStringLiteral("vault repository"), HeldVault::server, LetGoTurn::data}),
      m_storage(std::move(storage)), m_crypto(std::move(crypto)), m_database(std::move(database)),
      m_clock(std::move(clock)), m_timers(timers ? std::move(timers) : std::make_shared<QtTimerFactory>()),
      m_clients(std::move(clients)), m_replay(m_database, m_crypto, m_caches, m_clock),
      m_cacheWriter(m_database) {
    keepFreedMemoryReturnable();
}

QCoro::Task<std::optional<AsyncMutex::Guard>> VaultRepo::changeTurn() {
    // Named: g++ 12 destroys temporaries inside a co_await expression twice.
    auto wait = m_turns.lockWithin(*m_timers, kChangeTurnWaitMs);
    std::optional<AsyncMutex::Guard> turn = co_await wait;
    if (turn) {
        m_holder = TurnHolder::change;
    }
    co_return std::move(turn); // a guard is moved, never copied
}

QCoro::Task<AsyncMutex::Guard> VaultRepo::requireChangeTurn() {
    std::optional<AsyncMutex::Guard> turn = co_await changeTurn();
    if (!turn) {
        throw busy();
    }
    co_return std::move(*turn);
}

QCoro::Task<> VaultRepo::keepAcknowledged(QString account, AcknowledgedKind kind, QString id, QByteArray json,
                                          bool supersedesQueued) {
    try {
        co_await m_database->storeAcknowledged(std::move(account), kind, std::move(id), std::move(json),
                                               supersedesQueued);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VaultRepo"),
                QStringLiteral("acknowledged copy not kept for the offline view: ") + errorText(e));
    }
}

QCoro::Task<> VaultRepo::queueEdit(QString account, CachedCipher startedFrom, VaultItem edited) {
    // The request built for the edit checked that this copy decrypts; it is what the user saw.
    const std::optional<VaultItem> before = m_crypto->decryptCipher(startedFrom.cipher);
    if (!before) {
        throw AppError(QStringLiteral("item_not_decrypted"));
    }
    co_await m_database->enqueueEdit(std::move(account), edited.id, itemToJson(*before),
                                     changedFields(*before, edited));
}

QCoro::Task<QString> VaultRepo::requireToken() {
    const auto token = co_await m_storage->readAccessToken();
    if (!token) {
        throw AppError(QStringLiteral("not_authenticated"));
    }
    co_return *token;
}

void VaultRepo::requireGeneration(quint64 generation) const {
    if (m_generation != generation) {
        throw AppError(QStringLiteral("vault_locked"),
                       QStringLiteral("the vault was locked while the operation ran"));
    }
}

void VaultRepo::forgetDecrypted() {
    ++m_generation;
    // The encrypted copies go too: the next unlock syncs again (or reads the cached reply
    // from disk), so held here they would only keep the reply's memory through the lock.
    // They are freed on a worker, which a large vault's tables would otherwise stall.
    releaseFreedMemorySoon(std::make_shared<VaultCaches>(std::exchange(m_caches, VaultCaches())));
    for (const auto& weak : m_liveKeys) {
        if (const auto keys = weak.lock()) {
            keys->wipe();
        }
    }
    m_liveKeys.clear();
}

void VaultRepo::forgetAccount() {
    ++m_accountGeneration;
    forgetDecrypted();
    m_cacheWriter.drop();
}

void VaultRepo::keepLiveKeys(const std::shared_ptr<SharedWorkerKeys>& keys) {
    m_liveKeys.erase(
        std::remove_if(m_liveKeys.begin(), m_liveKeys.end(), [](const auto& weak) { return weak.expired(); }),
        m_liveKeys.end());
    m_liveKeys.push_back(keys);
}

QCoro::Task<HttpResponse> VaultRepo::send(HttpRequest r) {
    std::shared_ptr<HttpClient> client(m_clients());
    co_return co_await client->send(std::move(r));
}

void VaultRepo::dropItem(const QString& id) {
    m_caches.dropItem(id);
}

// ---------------------------------------------------------------------------------------
// Items, folders, collections

QCoro::Task<VaultItem> VaultRepo::createCipher(VaultItem item) {
    // A creation has no offline form (a replay whose answer was lost would create the item
    // twice), so one that cannot have its turn in time fails and creates nothing.
    const auto turn = co_await requireChangeTurn();
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    const QString account = co_await m_database->accountFor(token);
    const OrderedJson body =
        buildCipherRequest(item, true, {nullptr, jwtSubject(token), m_clock->now()}, *m_crypto);
    HttpRequest r = vaultRequest(QStringLiteral("POST"), QStringLiteral("/api/ciphers"), token);
    setJsonBody(r, body);
    HttpResponse answer;
    try {
        answer = co_await send(std::move(r));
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
        m_caches.ciphers.insert(cipher.id, StoredCipher::of(cipher, CipherText::whole(answer.body)));
        const auto decrypted = m_crypto->decryptCipher(cipher);
        if (!decrypted) {
            throw AppError(QStringLiteral("cipher_decrypt_failed"));
        }
        created = *decrypted;
        if (m_generation == generation) {
            m_caches.items.insert(cipher.id, {*decrypted, cipher.revisionDate});
            m_caches.setSummary(cipher.id, {cipher.revisionDate, summarizeItem(*decrypted)});
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("createCipher"),
                QStringLiteral("created on the server, not read back: ") + errorText(e));
    }
    if (acknowledged) {
        co_await keepAcknowledged(account, AcknowledgedKind::cipher, acknowledged->id, answer.body);
    }
    co_return created;
}

QCoro::Task<> VaultRepo::saveCipher(VaultItem item) {
    std::optional<AsyncMutex::Guard> turn = co_await changeTurn();
    // Without its turn in time, the update waits in the write queue, as one made offline does,
    // when the turn is a sync's that has sent the queue already: that sync sends nothing more
    // of the queue, and the next sync's replay waits for this row (queueTurn). Behind a replay
    // or another change it fails instead: the row being sent, or a change of the same item
    // still on its way, would then meet this one.
    std::optional<AsyncMutex::Guard> queueTurn;
    if (!turn) {
        if (!m_turns.isLocked()) {
            AsyncMutex::Guard free = co_await m_turns.lock(); // let go of meanwhile: taken at once
            turn.emplace(std::move(free));
            m_holder = TurnHolder::change;
        } else if (m_holder == TurnHolder::sync) {
            AsyncMutex::Guard queueing = co_await m_queueTurn.lock(); // free: no replay runs
            queueTurn.emplace(std::move(queueing));
        } else {
            throw busy();
        }
    }
    const quint64 generation = m_generation;
    const quint64 accountGeneration = m_accountGeneration;
    const QString token = co_await requireToken();
    const QString account = co_await m_database->accountFor(token);
    requireGeneration(generation);
    // Refused without the server's copy (buildCipherRequest), never sent as a new item.
    const auto raw = m_caches.ciphers.constFind(item.id);
    std::optional<CachedCipher> cached;
    if (raw != m_caches.ciphers.constEnd()) {
        cached = raw->cached();
    }
    const OrderedJson body = buildCipherRequest(
        item, false, {cached ? &*cached : nullptr, jwtSubject(token), m_clock->now()}, *m_crypto);
    if (queueTurn) {
        if (accountGeneration != m_accountGeneration) {
            throw AppError(QStringLiteral("vault_locked"),
                           QStringLiteral("signed out while the change waited"));
        }
        co_await queueEdit(account, *cached, item);
        m_queuedBehindSync.insert(item.id);
        logLine(QStringLiteral("saveCipher"), QStringLiteral("queued behind the running sync"));
        co_return;
    }
    HttpRequest r =
        vaultRequest(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/") + pathSegment(item.id), token);
    setJsonBody(r, body);
    bool queue = false;
    HttpResponse answer;
    try {
        answer = co_await send(std::move(r));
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
        if (accountGeneration != m_accountGeneration) {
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
        co_await keepAcknowledged(account, AcknowledgedKind::cipher, item.id, answer.body, true);
    } else if (acknowledged) {
        logLine(
            QStringLiteral("saveCipher"),
            QStringLiteral("saved on the server, answer names another item: not kept for the offline view"));
    }
    if (generation != m_generation) {
        co_return; // a lock or sign-out dropped the copies meanwhile
    }
    if (acknowledged) {
        m_caches.ciphers.insert(item.id, StoredCipher::of(*acknowledged, CipherText::whole(answer.body)));
    }
    dropItem(item.id);
}

QCoro::Task<> VaultRepo::softDeleteCipher(QString id) {
    co_await moveToOrFromTrash(std::move(id), true);
}

QCoro::Task<> VaultRepo::restoreCipher(QString id) {
    co_await moveToOrFromTrash(std::move(id), false);
}

QCoro::Task<> VaultRepo::moveToOrFromTrash(QString id, bool toTrash) {
    const auto turn = co_await requireChangeTurn();
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    const QString account = co_await m_database->accountFor(token);
    HttpRequest r = vaultRequest(
        QStringLiteral("PUT"),
        QStringLiteral("/api/ciphers/%1/%2")
            .arg(pathSegment(id), toTrash ? QStringLiteral("delete") : QStringLiteral("restore")),
        token);
    const HttpResponse answer = co_await send(std::move(r));
    // The change gave the item a new revision, which the next update must name: the server's
    // copy is kept, from the answer or, when the server answers without the item (a trash
    // usually does), asked for. Without it the cached date is patched as the server set it.
    QByteArray copy = answer.body;
    if (copy.isEmpty()) {
        try {
            const HttpResponse fetched = co_await send(vaultRequest(
                QStringLiteral("GET"), QStringLiteral("/api/ciphers/") + pathSegment(id), token));
            copy = fetched.body;
        } catch (const HttpError& e) {
            logLine(QStringLiteral("VaultRepo"),
                    QStringLiteral("trashed item not read back: ") + QString::fromUtf8(e.what()));
        }
    }
    dropItem(id);
    const QSet<QString> patched{id};
    const std::optional<QString> deletedAt = toTrash ? std::optional(utcIso(m_clock->now())) : std::nullopt;
    co_await m_cacheWriter.flush();
    co_await kelvory::patchSyncCacheCiphers(*m_database, patched, deletedAt);
    co_await keepChangedCopy(account, id, copy, nullptr, generation);
}

QCoro::Task<> VaultRepo::deleteCipherPermanently(QString id) {
    const auto turn = co_await requireChangeTurn();
    const QString token = co_await requireToken();
    HttpRequest r =
        vaultRequest(QStringLiteral("DELETE"), QStringLiteral("/api/ciphers/") + pathSegment(id), token);
    co_await send(std::move(r));
    dropItem(id);
    const QSet<QString> removed{id};
    co_await m_cacheWriter.flush();
    co_await kelvory::removeFromSyncCache(*m_database, removed);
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

QCoro::Task<> VaultRepo::softDeleteCiphers(QStringList ids) {
    const auto turn = co_await requireChangeTurn();
    const QString token = co_await requireToken();
    HttpRequest r = vaultRequest(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/delete"), token);
    setJsonBody(r, idsBody(ids));
    co_await send(std::move(r));
    for (const auto& id : ids) {
        dropItem(id);
    }
    const QSet<QString> patched(ids.begin(), ids.end());
    const std::optional<QString> deletedAt = utcIso(m_clock->now());
    co_await m_cacheWriter.flush();
    co_await kelvory::patchSyncCacheCiphers(*m_database, patched, deletedAt);
}

QCoro::Task<> VaultRepo::deleteCiphersPermanently(QStringList ids) {
    const auto turn = co_await requireChangeTurn();
    const QString token = co_await requireToken();
    HttpRequest r = vaultRequest(QStringLiteral("DELETE"), QStringLiteral("/api/ciphers"), token);
    setJsonBody(r, idsBody(ids));
    co_await send(std::move(r));
    for (const auto& id : ids) {
        dropItem(id);
    }
    const QSet<QString> removed(ids.begin(), ids.end());
    co_await m_cacheWriter.flush();
    co_await kelvory::removeFromSyncCache(*m_database, removed);
}

QCoro::Task<VaultFolder> VaultRepo::createFolder(QString name) {
    const auto turn = co_await requireChangeTurn();
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    const QString account = co_await m_database->accountFor(token);
    OrderedJson body = OrderedJson::object();
    body["name"] = m_crypto->encryptString(name).toStdString();
    HttpRequest r = vaultRequest(QStringLiteral("POST"), QStringLiteral("/api/folders"), token);
    setJsonBody(r, body);
    const HttpResponse answer = co_await send(std::move(r));
    if (answer.body.isEmpty()) {
        throw AppError(QStringLiteral("bad_response"),
                       QStringLiteral("the created folder came back without a body"));
    }
    const OrderedJson json = co_await decodeOrderedJson(answer.body);
    const OrderedJson* id = json.is_object() ? eitherKey(json, "Id", "id") : nullptr;
    if (!id || !id->is_string()) {
        throw AppError(QStringLiteral("bad_response"), QStringLiteral("the created folder has no id"));
    }
    const OrderedJson* revision = eitherKey(json, "RevisionDate", "revisionDate");
    VaultFolder folder{QString::fromStdString(id->get<std::string>()), name};
    const QByteArray kept = folderCopy(folder.id, body["name"], revision);
    co_await keepAcknowledged(account, AcknowledgedKind::folder, folder.id, kept);
    if (m_generation == generation) {
        m_caches.folders.insert(folder.id, {folder, revision && revision->is_string()
                                                        ? QString::fromStdString(revision->get<std::string>())
                                                        : QString()});
    }
    co_return folder;
}

QCoro::Task<> VaultRepo::renameFolder(QString id, QString name) {
    const auto turn = co_await requireChangeTurn();
    const QString token = co_await requireToken();
    const QString account = co_await m_database->accountFor(token);
    OrderedJson body = OrderedJson::object();
    body["name"] = m_crypto->encryptString(name).toStdString();
    HttpRequest r =
        vaultRequest(QStringLiteral("PUT"), QStringLiteral("/api/folders/") + pathSegment(id), token);
    setJsonBody(r, body);
    const HttpResponse answer = co_await send(std::move(r));
    // The revision the answer names (the answer is not needed otherwise, and may be empty),
    // else the one known.
    OrderedJson revision = m_caches.folders.value(id).revisionDate.toStdString();
    try {
        if (!answer.body.isEmpty()) {
            const OrderedJson json = co_await decodeOrderedJson(answer.body);
            const OrderedJson* named =
                json.is_object() ? eitherKey(json, "RevisionDate", "revisionDate") : nullptr;
            if (named && named->is_string()) {
                revision = *named;
            }
        }
    } catch (const std::exception&) {
        // renamed on the server; the answer says nothing more
    }
    const QByteArray kept = folderCopy(id, body["name"], &revision);
    co_await keepAcknowledged(account, AcknowledgedKind::folder, id, kept);
    const auto cached = m_caches.folders.find(id);
    if (cached != m_caches.folders.end()) {
        cached->folder = VaultFolder{id, name};
    }
}

QCoro::Task<> VaultRepo::deleteFolder(QString id) {
    const auto turn = co_await requireChangeTurn();
    const QString token = co_await requireToken();
    HttpRequest r =
        vaultRequest(QStringLiteral("DELETE"), QStringLiteral("/api/folders/") + pathSegment(id), token);
    co_await send(std::move(r));
    m_caches.folders.remove(id);
    co_await m_cacheWriter.flush();
    auto removeFolder = removeCachedFolder(id);
    co_await m_database->patchSyncCache(std::move(removeFolder));
    auto clearFolder = clearCachedCipherFolder(id);
    co_await m_database->patchSyncCache(std::move(clearFolder));
}

QCoro::Task<> VaultRepo::deleteCollection(QString organizationId, QString id) {
    const auto turn = co_await requireChangeTurn();
    const QString token = co_await requireToken();
    HttpRequest r = vaultRequest(QStringLiteral("DELETE"),
                                 QStringLiteral("/api/organizations/%1/collections/%2")
                                     .arg(pathSegment(organizationId), pathSegment(id)),
                                 token);
    co_await send(std::move(r));
    m_caches.collections.remove(id);
    co_await m_cacheWriter.flush();
    auto removeCollection = removeCachedCollection(id);
    co_await m_database->patchSyncCache(std::move(removeCollection));
    auto dropCollection = dropCachedCipherCollection(id);
    co_await m_database->patchSyncCache(std::move(dropCollection));
}

const Provider<VaultRepo> VaultRepoProvider{
    "vaultRepo", [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        auto repo = std::make_shared<VaultRepo>(
            *c.read(plaintextHoldersProvider), c.read(SecureStorageProvider), c.read(CryptoProvider),
            c.read(LocalDatabaseProvider), [container] { return createApiClient(*container); },
            c.read(clockProvider), nullptr, c.read(timerFactoryProvider));
        // A sign-out leaves no plaintext behind either, whether or not a vault state exists.
        auto events = c.read(SessionEventsProvider);
        QObject::connect(events.get(), &SessionEvents::signedOut, repo.get(), &VaultRepo::forgetAccount);
        return repo;
    }};

} // namespace kelvory
