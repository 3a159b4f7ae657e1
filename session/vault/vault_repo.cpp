#include "session/vault/vault_repo.h"

#include "session/auth/session_events.h"

#include "core/attachment_crypto.h"
#include "core/cipher_batch_decryption.h"
#include "core/cipher_decryption.h"
#include "core/cipher_request.h"
#include "core/enc_string.h"
#include "core/jwt.h"
#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/crypto/secure_random.h"
#include "platform/log.h"
#include "session/auth/token_refresh.h"
#include "session/cache/local_database.h"
#include "session/server/http_clients.h"

#include <QUrl>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>

namespace kelvory {

namespace {

// Replies above this size are parsed on a worker so a large vault does not stall the UI.
constexpr qsizetype kBackgroundParseBytes = 256 * 1024;
// Entries put into a cache before the event loop gets a turn.
constexpr std::size_t kCacheFillSlice = 1000;

QString segment(const QString& id) {
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<OrderedJson> decodeOrderedJson(QByteArray body) {
    auto parse = [](const QByteArray& bytes) {
        return parseBoundedOrderedJson(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    };
    if (body.size() < kBackgroundParseBytes) {
        co_return parse(body);
    }
    co_return co_await QtConcurrent::run(parse, body);
}

// A sync reply read into its records, with the raw cipher objects the background
// decryption works from.
struct ParsedReply {
    SyncResponse response;
    std::vector<OrderedJson> raw;
    QString text; // the reply as text, for the cache
};

ParsedReply parseReplyNow(const QByteArray& bytes) {
    OrderedJson json =
        parseBoundedOrderedJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!json.is_object()) {
        throw AppError(QStringLiteral("sync_type_error"),
                       QStringLiteral("the sync reply is not a JSON object"));
    }
    ParsedReply parsed;
    parsed.text = QString::fromUtf8(bytes);
    SyncReply reply = parseSyncReply(std::move(json));
    parsed.response = std::move(reply.response);
    parsed.raw = std::move(reply.rawCiphers);
    return parsed;
}

// Parsing a large vault's reply takes long enough to stall the UI, so it runs on a worker;
// its result is plain data. A failure is rethrown as it was.
QCoro::Task<ParsedReply> parseReply(QByteArray bytes) {
    if (bytes.size() < kBackgroundParseBytes) {
        co_return parseReplyNow(bytes);
    }
    // The result comes back through a pointer: awaiting a QFuture copies its value, and a
    // copy of a large reply would cost the UI thread what the worker saved it.
    using Outcome = std::pair<std::shared_ptr<ParsedReply>, std::exception_ptr>;
    auto job = [bytes]() -> Outcome {
        try {
            return {std::make_shared<ParsedReply>(parseReplyNow(bytes)), nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(job));
    const Outcome result = co_await future;
    if (result.second) {
        std::rethrow_exception(result.second);
    }
    co_return std::move(*result.first);
}

QString utcIso(const DateTime& when) {
    return when.toUtc().toIso8601();
}

const OrderedJson* either(const OrderedJson& obj, const char* first, const char* second) {
    for (const char* key : {first, second}) {
        const auto it = obj.find(key);
        if (it != obj.end()) {
            return &*it;
        }
    }
    return nullptr;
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

HttpRequest request(const QString& method, const QString& path, const QString& token) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.headers = authOptions(token);
    return r;
}

void setJsonBody(HttpRequest& r, const OrderedJson& body) {
    // The key order of a cipher request is part of its form, so it is sent as written.
    r.body = RawBody{
        QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
        QStringLiteral("application/json")};
}

} // namespace

VaultRepo::VaultRepo(std::shared_ptr<SecureStorage> storage, std::shared_ptr<Crypto> crypto,
                     std::shared_ptr<LocalDatabase> database, ClientFactory clients,
                     std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_storage(std::move(storage)), m_crypto(std::move(crypto)),
      m_database(std::move(database)), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      m_clients(std::move(clients)) {}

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
    m_caches.dropDecrypted();
    for (const auto& weak : m_liveKeys) {
        if (const auto keys = weak.lock()) {
            keys->wipe();
        }
    }
    m_liveKeys.clear();
}

void VaultRepo::forgetAccount() {
    forgetDecrypted();
    m_caches.clear();
}

QCoro::Task<HttpResponse> VaultRepo::send(HttpRequest r) {
    std::shared_ptr<HttpClient> client(m_clients());
    co_return co_await client->send(std::move(r));
}

// ---------------------------------------------------------------------------------------
// Sync

QCoro::Task<SyncResult> VaultRepo::sync() {
    const auto turn = co_await m_turns.lock();
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    std::shared_ptr<HttpClient> client(m_clients());
    const QList<RejectedWrite> rejected = co_await flushWriteQueue(*client, token);
    requireGeneration(generation);
    bool offline = false;
    SyncResult result;
    try {
        result = co_await syncGuarded(client, token);
    } catch (const std::exception& e) {
        if (!isTransportFailure(e)) {
            throw;
        }
        logLine(QStringLiteral("VaultRepo"), QStringLiteral("sync offline, using the cached copy"));
        offline = true;
    }
    if (offline) {
        result = co_await loadCachedSyncInTurn();
    }
    result.rejectedWrites = rejected;
    result.pendingWrites = co_await m_database->pendingWriteCount();
    requireGeneration(generation);
    co_return result;
}

QCoro::Task<SyncResult> VaultRepo::syncGuarded(std::shared_ptr<HttpClient> client, QString token) {
    const quint64 generation = m_generation;
    HttpRequest r = request(QStringLiteral("GET"), QStringLiteral("/api/sync"), token);
    r.query = {{QStringLiteral("excludeDomains"), QStringLiteral("true")}};
    const HttpResponse answer = co_await client->send(std::move(r));
    if (answer.body.isEmpty()) {
        throw AppError(QStringLiteral("sync_empty_response"));
    }
    ParsedReply parsed = co_await parseReply(answer.body);
    std::optional<QString> protectedKey = parsed.response.profile.key;
    if (!protectedKey) {
        protectedKey = co_await m_storage->readVaultProfileKey();
    }
    if (!protectedKey) {
        throw AppError(QStringLiteral("sync_no_profile_key"));
    }
    co_await m_storage->writeVaultProfileKey(*protectedKey);
    // The reply is kept as the server sent it: the same JSON object, without encoding a large
    // document once more on the UI thread.
    co_await m_database->writeSyncCache(parsed.text);
    requireGeneration(generation);
    m_crypto->unlockUserKey(*protectedKey);
    loadOrgKeysFrom(parsed.response.profile);
    SyncResponse response = std::move(parsed.response);
    std::vector<OrderedJson> raw = std::move(parsed.raw);
    co_return co_await resultFrom(std::move(response), std::move(raw), false);
}

QCoro::Task<SyncResult> VaultRepo::loadCachedSync() {
    const auto turn = co_await m_turns.lock();
    SyncResult result = co_await loadCachedSyncInTurn();
    result.pendingWrites = co_await m_database->pendingWriteCount();
    co_return result;
}

QCoro::Task<SyncResult> VaultRepo::loadCachedSyncInTurn() {
    const quint64 generation = m_generation;
    const auto text = co_await m_database->readSyncCache();
    if (!text) {
        throw AppError(QStringLiteral("no_cache"));
    }
    ParsedReply parsed = co_await parseReply(text->toUtf8());
    requireGeneration(generation);
    SyncResponse response = std::move(parsed.response);
    if (!m_crypto->isUnlocked()) {
        const auto stored = co_await m_storage->readVaultProfileKey();
        requireGeneration(generation);
        if (stored) {
            m_crypto->unlockUserKey(*stored);
        }
    }
    loadOrgKeysFrom(response.profile);
    std::vector<OrderedJson> raw = std::move(parsed.raw);
    co_return co_await resultFrom(std::move(response), std::move(raw), true);
}

void VaultRepo::loadOrgKeysFrom(const SyncProfile& profile) {
    QList<std::pair<QString, QString>> orgs;
    for (const auto& o : profile.organizations) {
        orgs.append({o.id, o.key.value_or(QString())});
    }
    m_crypto->loadOrgKeys(profile.privateKey, orgs);
}

QCoro::Task<SyncResult> VaultRepo::resultFrom(SyncResponse response, std::vector<OrderedJson> raw,
                                              bool fromCache) {
    SyncResult result;
    result.folders = decryptFolders(response.folders);
    result.entries = co_await buildEntries(response.ciphers, std::move(raw));
    result.collections = decryptCollections(response.collections);
    result.fromCache = fromCache;
    co_return result;
}

QString VaultRepo::nameOfQueuedItem(const QString& cipherId, const OrderedJson& payload) const {
    const auto cached = m_caches.summaries.constFind(cipherId);
    if (cached != m_caches.summaries.constEnd()) {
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

QCoro::Task<QList<RejectedWrite>> VaultRepo::flushWriteQueue(HttpClient& client, QString accessToken) {
    QList<RejectedWrite> rejected;
    const auto entries = co_await m_database->readWriteQueue();
    for (const auto& entry : entries) {
        std::optional<HttpRequest> r;
        if (entry.action == QLatin1String("update")) {
            r = request(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/") + segment(entry.cipherId),
                        accessToken);
            setJsonBody(*r, entry.payload);
        } else if (entry.action == QLatin1String("delete")) {
            r = request(QStringLiteral("DELETE"), QStringLiteral("/api/ciphers/") + segment(entry.cipherId),
                        accessToken);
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

QList<VaultFolder> VaultRepo::decryptFolders(const QList<SyncFolder>& folders) {
    QList<VaultFolder> out;
    QSet<QString> ids;
    for (const auto& f : folders) {
        ids.insert(f.id);
        const auto cached = m_caches.folders.constFind(f.id);
        if (cached != m_caches.folders.constEnd() && cached->revisionDate == f.revisionDate) {
            out << cached->folder;
            continue;
        }
        try {
            VaultFolder folder{f.id, m_crypto->decryptString(f.name).value_or(f.id)};
            m_caches.folders.insert(f.id, {folder, f.revisionDate});
            out << folder;
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Vault"),
                    QStringLiteral("folder decrypt error %1: %2").arg(f.id, errorText(e)));
        }
    }
    for (auto it = m_caches.folders.begin(); it != m_caches.folders.end();) {
        it = ids.contains(it.key()) ? std::next(it) : m_caches.folders.erase(it);
    }
    return out;
}

QList<VaultCollection> VaultRepo::decryptCollections(const QList<SyncCollection>& collections) {
    QList<VaultCollection> out;
    for (const auto& c : collections) {
        const auto cached = m_caches.collections.constFind(c.id);
        if (cached != m_caches.collections.constEnd()) {
            out << *cached;
            continue;
        }
        try {
            VaultCollection collection{
                c.id, m_crypto->decryptWithOrgKey(c.name, c.organizationId).value_or(c.id), c.organizationId};
            m_caches.collections.insert(c.id, collection);
            out << collection;
        } catch (const std::exception& e) {
            logLine(QStringLiteral("Vault"),
                    QStringLiteral("collection decrypt error %1: %2").arg(c.id, errorText(e)));
        }
    }
    return out;
}

namespace {

VaultItemSummary summaryFromResult(const SyncCipher& c, const OrderedJson& result) {
    VaultItemSummary s;
    s.id = c.id;
    s.type = cipherTypeFromServer(c.type);
    const auto name = result.find("name");
    s.name = name != result.end() && name->is_string() ? QString::fromStdString(name->get<std::string>())
                                                       : QStringLiteral("(unknown)");
    s.folderId = c.folderId;
    s.organizationId = c.organizationId;
    s.collectionIds = c.collectionIds;
    s.favorite = c.favorite;
    s.reprompt = c.reprompt;
    s.revisionDate = serverRevisionDate(c.revisionDate);
    s.deletedDate = optionalServerDate(c.deletedDate);
    const auto uri = result.find("firstUri");
    if (uri != result.end() && uri->is_string()) {
        s.firstUri = QString::fromStdString(uri->get<std::string>());
    }
    auto flag = [&](const char* key) {
        const auto it = result.find(key);
        return it != result.end() && it->is_boolean() && it->get<bool>();
    };
    s.hasPassword = flag("hasPassword");
    s.hasUsername = flag("hasUsername");
    const auto tags = result.find("tags");
    if (tags != result.end() && tags->is_array()) {
        for (const auto& t : *tags) {
            if (t.is_string()) {
                s.tags << QString::fromStdString(t.get<std::string>());
            }
        }
    } else {
        s.tags = c.tags;
    }
    return s;
}

} // namespace

namespace {

// The summaries of the changed ciphers, made on a worker. The raw objects travel there and
// back by move, so a large vault is not copied on the UI thread.
struct SummaryWork {
    std::vector<SyncCipher> ciphers;
    std::vector<OrderedJson> raw;
    std::vector<VaultItemSummary> summaries;
};

// A plain function, not a coroutine: g++ 12 mishandles move-capturing lambdas built inside
// coroutines.
// The work comes back through a pointer, since awaiting a QFuture copies its value.
QFuture<std::shared_ptr<SummaryWork>> startSummaryWork(SummaryWork work, WorkerKeySnapshot keys) {
    auto shared = std::make_shared<SummaryWork>(std::move(work));
    auto sharedKeys = std::make_shared<WorkerKeySnapshot>(std::move(keys));
    auto job = [shared, sharedKeys]() {
        SummaryWork& w = *shared;
        w.summaries.reserve(w.raw.size());
        for (std::size_t k = 0; k < w.raw.size(); ++k) {
            w.summaries.push_back(summaryFromResult(
                w.ciphers[k], decryptCipherSummaryJson(w.raw[k], sharedKeys->encKey, sharedKeys->macKey,
                                                       sharedKeys->orgKeys)));
        }
        sharedKeys->wipe();
        return shared;
    };
    return QtConcurrent::run(std::move(job));
}

} // namespace

QCoro::Task<QList<VaultItemSummary>> VaultRepo::buildEntries(QList<SyncCipher> ciphers,
                                                             std::vector<OrderedJson> raw) {
    QPointer<VaultRepo> guard(this);
    const quint64 generation = m_generation;
    if (raw.size() != static_cast<std::size_t>(ciphers.size())) {
        throw AppError(QStringLiteral("sync_type_error"),
                       QStringLiteral("every cipher record needs the object it was read from"));
    }
    // The new set is built aside and swapped in at the end: until then every reader (a change,
    // a detail, the background decryption) keeps finding the last sync's copies.
    QHash<QString, CachedCipher> nextCiphers;
    QHash<QString, CachedSummary> nextSummaries;
    QSet<QString> changed;
    nextCiphers.reserve(ciphers.size());
    nextSummaries.reserve(ciphers.size());
    std::vector<std::size_t> marked;
    for (qsizetype i = 0; i < ciphers.size(); ++i) {
        const SyncCipher& c = ciphers[i];
        const auto cached = m_caches.summaries.constFind(c.id);
        if (cached != m_caches.summaries.constEnd() && cached->revisionDate == c.revisionDate) {
            nextSummaries.insert(c.id, *cached);
        } else {
            marked.push_back(static_cast<std::size_t>(i));
            changed.insert(c.id);
        }
    }
    auto snapshot = marked.empty() ? std::nullopt : m_crypto->workerKeySnapshot();
    if (snapshot) {
        SummaryWork work;
        work.ciphers.reserve(marked.size());
        work.raw.reserve(marked.size());
        for (const std::size_t i : marked) {
            work.ciphers.push_back(ciphers[static_cast<qsizetype>(i)]);
            work.raw.push_back(std::move(raw[i]));
        }
        QFuture<std::shared_ptr<SummaryWork>> future =
            startSummaryWork(std::move(work), std::move(*snapshot));
        const std::shared_ptr<SummaryWork> result = co_await future;
        SummaryWork& done = *result;
        if (!guard) {
            co_return {};
        }
        requireGeneration(generation);
        for (std::size_t k = 0; k < marked.size(); ++k) {
            raw[marked[k]] = std::move(done.raw[k]);
            nextSummaries.insert(done.ciphers[k].id,
                                 {done.ciphers[k].revisionDate, std::move(done.summaries[k])});
        }
    }
    // A large vault's copies go in in slices so the screen keeps up in between.
    for (qsizetype i = 0; i < ciphers.size(); ++i) {
        nextCiphers.insert(ciphers[i].id, {ciphers[i], std::move(raw[static_cast<std::size_t>(i)])});
        if (i % static_cast<qsizetype>(kCacheFillSlice) == static_cast<qsizetype>(kCacheFillSlice) - 1) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!guard) {
                co_return {};
            }
            requireGeneration(generation);
        }
    }
    QHash<QString, CachedItem> decrypted;
    if (!marked.empty() && !snapshot) {
        // A locked key store gives no snapshot; this path decrypts on the UI thread.
        for (const std::size_t i : marked) {
            const SyncCipher& c = ciphers[static_cast<qsizetype>(i)];
            if (const auto item = m_crypto->decryptCipher(c)) {
                decrypted.insert(c.id, {*item, c.revisionDate});
                nextSummaries.insert(c.id, {c.revisionDate, summarizeItem(*item)});
            }
        }
    }
    m_caches.replaceItems(std::move(nextCiphers), nextSummaries, changed);
    m_caches.items.insert(decrypted);
    QList<VaultItemSummary> out;
    out.reserve(ciphers.size());
    for (const auto& c : ciphers) {
        const auto cached = nextSummaries.constFind(c.id);
        if (cached != nextSummaries.constEnd()) {
            out << cached->summary;
        }
    }
    co_return out;
}

std::optional<VaultItem> VaultRepo::decryptAndCacheItem(const SyncCipher& cipher) {
    const auto cached = m_caches.items.constFind(cipher.id);
    if (cached != m_caches.items.constEnd() && cached->revisionDate == cipher.revisionDate) {
        return cached->item;
    }
    auto item = m_crypto->decryptCipher(cipher);
    if (item) {
        m_caches.items.insert(cipher.id, {*item, cipher.revisionDate});
    }
    return item;
}

QCoro::Task<> VaultRepo::decryptAllInBackground(QStringList ids,
                                                std::function<void(const QList<VaultItem>& batch)> onBatch) {
    QPointer<VaultRepo> guard(this);
    const quint64 generation = m_generation;
    // A lock wipes these copies at once and ends the run at its next step.
    std::shared_ptr<WorkerKeySnapshot> snapshot;
    if (auto keys = m_crypto->workerKeySnapshot()) {
        snapshot = std::make_shared<WorkerKeySnapshot>(std::move(*keys));
        m_liveKeys.erase(std::remove_if(m_liveKeys.begin(), m_liveKeys.end(),
                                        [](const auto& weak) { return weak.expired(); }),
                         m_liveKeys.end());
        m_liveKeys.push_back(snapshot);
    }
    for (qsizetype start = 0; start < ids.size(); start += static_cast<qsizetype>(kDecryptBatchSize)) {
        const QStringList batch = ids.mid(start, static_cast<qsizetype>(kDecryptBatchSize));
        QList<VaultItem> delivered;
        if (!snapshot) {
            for (const auto& id : batch) {
                const auto raw = m_caches.ciphers.constFind(id);
                if (raw == m_caches.ciphers.constEnd()) {
                    continue;
                }
                if (auto item = m_crypto->decryptCipher(raw->cipher)) {
                    m_caches.items.insert(id, {*item, raw->cipher.revisionDate});
                    delivered << *item;
                }
            }
        } else {
            std::vector<SyncCipher> collected;
            std::vector<OrderedJson> work;
            for (const auto& id : batch) {
                const auto raw = m_caches.ciphers.constFind(id);
                if (raw == m_caches.ciphers.constEnd()) {
                    continue;
                }
                const auto cached = m_caches.items.constFind(id);
                if (cached != m_caches.items.constEnd() && cached->revisionDate == raw->cipher.revisionDate) {
                    delivered << cached->item;
                    continue;
                }
                collected.push_back(raw->cipher);
                work.push_back(raw->raw);
            }
            if (!work.empty()) {
                const auto plain = co_await decryptCiphersInBackground(snapshot->clone(), std::move(work));
                if (!guard || m_generation != generation) {
                    co_return;
                }
                for (std::size_t k = 0; k < collected.size() && k < plain.size(); ++k) {
                    const auto live = m_caches.ciphers.constFind(collected[k].id);
                    if (live == m_caches.ciphers.constEnd()) {
                        continue; // a newer sync no longer lists it
                    }
                    if (live->cipher.revisionDate != collected[k].revisionDate) {
                        // A save replaced the copy meanwhile: the one decrypted here is older
                        // than what the vault shows, so the new copy is decrypted instead.
                        if (auto item = decryptAndCacheItem(live->cipher)) {
                            delivered << *item;
                        }
                        continue;
                    }
                    if (auto item = itemFromDecryptedJson(collected[k], plain[k])) {
                        m_caches.items.insert(collected[k].id, {*item, collected[k].revisionDate});
                        delivered << *item;
                    }
                }
            }
        }
        if (!delivered.isEmpty()) {
            onBatch(delivered);
        }
        // Let other ready work run between batches.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!guard || m_generation != generation) {
            co_return;
        }
    }
}

std::optional<VaultItem> VaultRepo::loadItemDetailFromRepo(const QString& id) {
    const auto raw = m_caches.ciphers.constFind(id);
    if (raw == m_caches.ciphers.constEnd()) {
        return std::nullopt;
    }
    return decryptAndCacheItem(raw->cipher);
}

void VaultRepo::dropItem(const QString& id) {
    m_caches.dropItem(id);
}

// ---------------------------------------------------------------------------------------
// Items, folders, collections

QCoro::Task<VaultItem> VaultRepo::createCipher(VaultItem item) {
    const auto turn = co_await m_turns.lock();
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    const OrderedJson body =
        buildCipherRequest(item, true, {nullptr, jwtSubject(token), m_clock->now()}, *m_crypto);
    HttpRequest r = request(QStringLiteral("POST"), QStringLiteral("/api/ciphers"), token);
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
    try {
        if (answer.body.isEmpty()) {
            throw AppError(QStringLiteral("bad_response"),
                           QStringLiteral("the created item came back without a body"));
        }
        const OrderedJson json = co_await decodeOrderedJson(answer.body);
        const SyncCipher cipher = parseSyncCipher(json);
        created.id = cipher.id;
        m_caches.ciphers.insert(cipher.id, {cipher, json});
        const auto decrypted = m_crypto->decryptCipher(cipher);
        if (!decrypted) {
            throw AppError(QStringLiteral("cipher_decrypt_failed"));
        }
        created = *decrypted;
        if (m_generation == generation) {
            m_caches.items.insert(cipher.id, {*decrypted, cipher.revisionDate});
            m_caches.summaries.insert(cipher.id, {cipher.revisionDate, summarizeItem(*decrypted)});
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("createCipher"),
                QStringLiteral("created on the server, not read back: ") + errorText(e));
    }
    co_return created;
}

QCoro::Task<> VaultRepo::saveCipher(VaultItem item) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    // Refused without the server's copy (buildCipherRequest), never sent as a new item.
    const auto raw = m_caches.ciphers.constFind(item.id);
    const CachedCipher* cached = raw != m_caches.ciphers.constEnd() ? &*raw : nullptr;
    const OrderedJson body =
        buildCipherRequest(item, false, {cached, jwtSubject(token), m_clock->now()}, *m_crypto);
    HttpRequest r = request(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/") + segment(item.id), token);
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
        co_await m_database->enqueueWrite(item.id, body);
        co_return;
    }
    if (!answer.body.isEmpty()) {
        // Saved on the server: an answer that does not read is logged, not reported as a
        // failed save.
        try {
            const OrderedJson json = co_await decodeOrderedJson(answer.body);
            m_caches.ciphers.insert(item.id, {parseSyncCipher(json), json});
        } catch (const std::exception& e) {
            logLine(QStringLiteral("saveCipher"),
                    QStringLiteral("saved on the server, answer not read: ") + errorText(e));
        }
    }
    dropItem(item.id);
}

QCoro::Task<> VaultRepo::softDeleteCipher(QString id) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r =
        request(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/%1/delete").arg(segment(id)), token);
    co_await send(std::move(r));
    dropItem(id);
    const QSet<QString> patched{id};
    const std::optional<QString> deletedAt = utcIso(m_clock->now());
    co_await kelvory::patchSyncCacheCiphers(*m_database, patched, deletedAt);
}

QCoro::Task<> VaultRepo::restoreCipher(QString id) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r =
        request(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/%1/restore").arg(segment(id)), token);
    co_await send(std::move(r));
    dropItem(id);
    const QSet<QString> patched{id};
    const std::optional<QString> restored;
    co_await kelvory::patchSyncCacheCiphers(*m_database, patched, restored);
}

QCoro::Task<> VaultRepo::deleteCipherPermanently(QString id) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = request(QStringLiteral("DELETE"), QStringLiteral("/api/ciphers/") + segment(id), token);
    co_await send(std::move(r));
    dropItem(id);
    const QSet<QString> removed{id};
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
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = request(QStringLiteral("PUT"), QStringLiteral("/api/ciphers/delete"), token);
    setJsonBody(r, idsBody(ids));
    co_await send(std::move(r));
    for (const auto& id : ids) {
        dropItem(id);
    }
    const QSet<QString> patched(ids.begin(), ids.end());
    const std::optional<QString> deletedAt = utcIso(m_clock->now());
    co_await kelvory::patchSyncCacheCiphers(*m_database, patched, deletedAt);
}

QCoro::Task<> VaultRepo::deleteCiphersPermanently(QStringList ids) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = request(QStringLiteral("DELETE"), QStringLiteral("/api/ciphers"), token);
    setJsonBody(r, idsBody(ids));
    co_await send(std::move(r));
    for (const auto& id : ids) {
        dropItem(id);
    }
    const QSet<QString> removed(ids.begin(), ids.end());
    co_await kelvory::removeFromSyncCache(*m_database, removed);
}

QCoro::Task<VaultFolder> VaultRepo::createFolder(QString name) {
    const auto turn = co_await m_turns.lock();
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    OrderedJson body = OrderedJson::object();
    body["name"] = m_crypto->encryptString(name).toStdString();
    HttpRequest r = request(QStringLiteral("POST"), QStringLiteral("/api/folders"), token);
    setJsonBody(r, body);
    const HttpResponse answer = co_await send(std::move(r));
    if (answer.body.isEmpty()) {
        throw AppError(QStringLiteral("bad_response"),
                       QStringLiteral("the created folder came back without a body"));
    }
    const OrderedJson json = co_await decodeOrderedJson(answer.body);
    const OrderedJson* id = json.is_object() ? either(json, "Id", "id") : nullptr;
    if (!id || !id->is_string()) {
        throw AppError(QStringLiteral("bad_response"), QStringLiteral("the created folder has no id"));
    }
    const OrderedJson* revision = either(json, "RevisionDate", "revisionDate");
    VaultFolder folder{QString::fromStdString(id->get<std::string>()), name};
    if (m_generation == generation) {
        m_caches.folders.insert(folder.id, {folder, revision && revision->is_string()
                                                        ? QString::fromStdString(revision->get<std::string>())
                                                        : QString()});
    }
    co_return folder;
}

QCoro::Task<> VaultRepo::renameFolder(QString id, QString name) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    OrderedJson body = OrderedJson::object();
    body["name"] = m_crypto->encryptString(name).toStdString();
    HttpRequest r = request(QStringLiteral("PUT"), QStringLiteral("/api/folders/") + segment(id), token);
    setJsonBody(r, body);
    co_await send(std::move(r));
    const auto cached = m_caches.folders.find(id);
    if (cached != m_caches.folders.end()) {
        cached->folder = VaultFolder{id, name};
    }
}

QCoro::Task<> VaultRepo::deleteFolder(QString id) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = request(QStringLiteral("DELETE"), QStringLiteral("/api/folders/") + segment(id), token);
    co_await send(std::move(r));
    m_caches.folders.remove(id);
    auto removeFolder = removeCachedFolder(id);
    co_await m_database->patchSyncCache(std::move(removeFolder));
    auto clearFolder = clearCachedCipherFolder(id);
    co_await m_database->patchSyncCache(std::move(clearFolder));
}

QCoro::Task<> VaultRepo::deleteCollection(QString organizationId, QString id) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = request(
        QStringLiteral("DELETE"),
        QStringLiteral("/api/organizations/%1/collections/%2").arg(segment(organizationId), segment(id)),
        token);
    co_await send(std::move(r));
    m_caches.collections.remove(id);
    auto removeCollection = removeCachedCollection(id);
    co_await m_database->patchSyncCache(std::move(removeCollection));
    auto dropCollection = dropCachedCipherCollection(id);
    co_await m_database->patchSyncCache(std::move(dropCollection));
}

// ---------------------------------------------------------------------------------------
// Attachments

QCoro::Task<> VaultRepo::uploadAttachment(QString cipherId, QByteArray bytes, QString fileName) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    // Without the server's copy of the item its own key is unknown, and wrapping the new
    // attachment key under another key would make the file unreadable for every client.
    const auto raw = m_caches.ciphers.constFind(cipherId);
    std::optional<SecureBytes> itemKey;
    if (raw != m_caches.ciphers.constEnd()) {
        itemKey = m_crypto->cipherItemKey(raw->cipher.key, raw->cipher.organizationId);
    }
    if (!itemKey) {
        throw AppError(QStringLiteral("cipher_key_unavailable"),
                       QStringLiteral("cipher key non disponibile"));
    }
    const SecureBytes attachmentKey = crypto::secureRandomKey(64);
    const QString keyField = encryptToEncString(attachmentKey.span(), *itemKey);
    const QString nameField = encryptStringWithKey(fileName, *itemKey);
    const QByteArray file = encryptAttachmentBytes(bytes, attachmentKey);

    HttpRequest r;
    r.method = QStringLiteral("POST");
    r.path = QStringLiteral("/api/ciphers/%1/attachment").arg(segment(cipherId));
    r.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    r.body =
        MultipartBody{{QStringLiteral("key"), QString(), QString(), keyField.toUtf8()},
                      {QStringLiteral("data"), nameField, QStringLiteral("application/octet-stream"), file}};
    co_await send(std::move(r));
}

QCoro::Task<QByteArray> VaultRepo::downloadAttachment(ItemAttachment attachment, QString cipherId) {
    const QString token = co_await requireToken();
    if (!attachment.keyBytes) {
        throw AppError(QStringLiteral("attachment_key_missing"));
    }
    HttpRequest r;
    r.path = QStringLiteral("/api/ciphers/%1/attachment/%2").arg(segment(cipherId), segment(attachment.id));
    r.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    const HttpResponse answer = co_await send(std::move(r));
    co_return decryptAttachmentBytes(answer.body, *attachment.keyBytes);
}

QCoro::Task<> VaultRepo::deleteAttachment(QString attachmentId, QString cipherId) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = request(
        QStringLiteral("DELETE"),
        QStringLiteral("/api/ciphers/%1/attachment/%2").arg(segment(cipherId), segment(attachmentId)), token);
    co_await send(std::move(r));
    dropItem(cipherId);
}

const Provider<VaultRepo> VaultRepoProvider{
    "vaultRepo", [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        auto repo = std::make_shared<VaultRepo>(
            c.read(SecureStorageProvider), c.read(CryptoProvider), c.read(LocalDatabaseProvider),
            [container] { return createApiClient(*container); }, c.read(clockProvider));
        // A lock or sign-out leaves no plaintext behind, whether or not a vault state exists.
        auto events = c.read(SessionEventsProvider);
        QObject::connect(events.get(), &SessionEvents::locked, repo.get(), &VaultRepo::forgetDecrypted);
        QObject::connect(events.get(), &SessionEvents::signedOut, repo.get(), &VaultRepo::forgetAccount);
        return repo;
    }};

} // namespace kelvory
