#include "session/vault/vault_repo.h"

#include "core/cipher_batch_decryption.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/bounded_json.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "session/cache/local_database.h"
#include "session/vault/entry_assembly.h"
#include "session/vault/queued_edit.h"
#include "session/vault/reply_parsing.h"
#include "session/vault/vault_requests.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>
#include <deque>

// The repository's sync: the download (or the cached reply when offline), the keys it
// brings, and the list and items assembled from its copies. The changes are in vault_repo.cpp.

namespace kelvory {

namespace {

// A repository can go while one of its operations awaits (its owner, the app or the provider,
// was taken down): the operation ends at its next step, touching nothing of it, and its caller
// hears the cancellation (docs/async.md).
void requireRepository(const QPointer<VaultRepo>& repo) {
    if (!repo) {
        throw cancellation();
    }
}

// Its mutex went with a repository that is gone: the turn is then let go of unreleased.
struct TurnOfRepository {
    const QPointer<VaultRepo>& repo;
    AsyncMutex::Guard& turn;
    ~TurnOfRepository() {
        if (!repo) {
            turn.forget();
        }
    }
};

} // namespace

namespace {

// Whether a copy of this revision may stand for one of that revision: not when it is older.
// A revision that does not read says nothing, and the acknowledged copy counts.
bool notOlder(const QString& revision, const QString& than) {
    const std::optional<DateTime> a = DateTime::parseIso8601(revision);
    const std::optional<DateTime> b = DateTime::parseIso8601(than);
    return !a || !b || a->microsSinceEpoch() >= b->microsSinceEpoch();
}

// The acknowledged copies laid over the cached reply: each takes the place of the reply's copy
// of its record, or joins the list. A copy older than the reply's is left out (another device
// changed the record later, and the reply saw it). A copy that does not read is logged and
// left out.
void layAcknowledgedOver(ParsedReply& parsed, const AcknowledgedCopies& copies) {
    if (!copies.ciphers.empty()) {
        QHash<QString, std::size_t> places;
        places.reserve(static_cast<qsizetype>(parsed.ciphers.size()));
        for (std::size_t i = 0; i < parsed.ciphers.size(); ++i) {
            places.insert(parsed.ciphers[i].id, i);
        }
        for (const QByteArray& text : copies.ciphers) {
            try {
                const SyncCipher cipher =
                    readSyncCipher(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
                StoredCipher copy = StoredCipher::of(cipher, CipherText::whole(text));
                const auto place = places.constFind(copy.id);
                if (place == places.constEnd()) {
                    places.insert(copy.id, parsed.ciphers.size());
                    parsed.ciphers.push_back(std::move(copy));
                } else if (notOlder(copy.revisionDate, parsed.ciphers[*place].revisionDate)) {
                    parsed.ciphers[*place] = std::move(copy);
                }
            } catch (const std::exception& e) {
                logLine(QStringLiteral("VaultRepo"),
                        QStringLiteral("acknowledged copy not read: ") + errorText(e));
            }
        }
    }
    if (!copies.folders.empty()) {
        try {
            // Read as the folders of a reply are, both key spellings included.
            OrderedJson reply = OrderedJson::object();
            reply["profile"] = OrderedJson::object();
            reply["folders"] = OrderedJson::array();
            for (const QByteArray& text : copies.folders) {
                reply["folders"].push_back(parseBoundedOrderedJson(
                    std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
            }
            QList<SyncFolder>& folders = parsed.response.folders;
            for (const SyncFolder& folder : parseSyncResponse(reply).folders) {
                const auto known = std::find_if(folders.begin(), folders.end(),
                                                [&](const SyncFolder& f) { return f.id == folder.id; });
                if (known == folders.end()) {
                    folders.append(folder);
                } else if (notOlder(folder.revisionDate, known->revisionDate)) {
                    *known = folder;
                }
            }
        } catch (const std::exception& e) {
            logLine(QStringLiteral("VaultRepo"),
                    QStringLiteral("acknowledged folders not read: ") + errorText(e));
        }
    }
}

} // namespace

void VaultRepo::layRepliesOver(std::vector<StoredCipher>& ciphers, const std::vector<StoredCipher>& answers) {
    if (answers.empty()) {
        return;
    }
    QHash<QString, std::size_t> places;
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
        places.insert(ciphers[i].id, i);
    }
    for (const StoredCipher& answer : answers) {
        const auto place = places.constFind(answer.id);
        if (place != places.constEnd()) {
            ciphers[*place] = answer;
        }
    }
}

void VaultRepo::layQueuedEditsOver(std::vector<StoredCipher>& ciphers, const QList<WriteQueueEntry>& queued) {
    if (queued.isEmpty()) {
        return;
    }
    QHash<QString, std::size_t> places;
    for (std::size_t i = 0; i < ciphers.size(); ++i) {
        places.insert(ciphers[i].id, i);
    }
    // Shown as the replay would send them: the changed fields over the copy the cache holds,
    // sealed as the server would keep them. An edit that cannot be built yet shows the copy.
    for (const WriteQueueEntry& entry : queued) {
        const auto place = places.constFind(entry.cipherId);
        const auto changed = entry.payload.find("changed");
        if (entry.action != QLatin1String("edit") || place == places.constEnd() ||
            changed == entry.payload.end() || !changed->is_object()) {
            continue;
        }
        StoredCipher& copy = ciphers[*place];
        try {
            const CachedCipher cached = copy.cached();
            const std::optional<VaultItem> current = m_crypto->decryptCipher(cached.cipher);
            if (!current) {
                continue;
            }
            const OrderedJson request =
                buildCipherRequest(withChangesOver(*current, *changed), false,
                                   {&cached, std::nullopt, m_clock->now()}, *m_crypto);
            copy = copyWithRequest(copy, request);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("VaultRepo"),
                    QStringLiteral("queued edit not shown over %1: %2").arg(entry.cipherId, errorText(e)));
        }
    }
}

std::shared_ptr<void> VaultRepo::keptTurn(AsyncMutex::Guard turn) {
    QPointer<VaultRepo> owner(this);
    return std::shared_ptr<AsyncMutex::Guard>(new AsyncMutex::Guard(std::move(turn)),
                                              [owner](AsyncMutex::Guard* held) {
                                                  if (!owner) {
                                                      held->forget(); // its mutex went with the repository
                                                  }
                                                  delete held;
                                              });
}

QCoro::Task<SyncResult> VaultRepo::sync(bool keepTurn) {
    const QPointer<VaultRepo> repo(this);
    auto turn = co_await m_turns.lock();
    const TurnOfRepository held{repo, turn};
    requireRepository(repo);
    m_holder = TurnHolder::replay;
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    requireRepository(repo);
    const QString account = co_await m_database->accountFor(token);
    requireRepository(repo);
    requireGeneration(generation);
    std::shared_ptr<HttpClient> client(m_clients());
    // An update made during the download goes to the queue, and the replay after the download
    // sends it.
    m_holder = TurnHolder::sync;
    // Every copy acknowledged so far was acknowledged before the download asked for the
    // reply, which therefore holds it.
    const std::int64_t acknowledgedMark = co_await m_database->acknowledgedMark();
    requireRepository(repo);
    bool offline = false;
    SyncResult result;
    try {
        result = co_await syncGuarded(client, token, account, acknowledgedMark);
    } catch (const std::exception& e) {
        if (!isTransportFailure(e)) {
            throw;
        }
        offline = true;
    }
    requireRepository(repo);
    if (offline) {
        logLine(QStringLiteral("VaultRepo"), QStringLiteral("sync offline, using the cached copy"));
        result = co_await loadCachedSyncInTurn();
    }
    result.pendingWrites = co_await m_database->pendingWriteCount(account);
    requireRepository(repo);
    result.unclaimableWrites = co_await m_database->unclaimableWriteCount();
    requireRepository(repo);
    result.rejectedWrites = co_await refusalsOf(account);
    requireRepository(repo);
    requireGeneration(generation);
    // Without a caller that publishes first (holdCacheWrite), the copy is on disk when the
    // sync returns.
    if (!m_cacheWriter.held()) {
        co_await m_cacheWriter.flush();
        requireRepository(repo);
    }
    if (keepTurn) {
        result.turn = keptTurn(std::move(turn));
    }
    co_return result;
}

QCoro::Task<SyncResult> VaultRepo::syncGuarded(std::shared_ptr<HttpClient> client, QString token,
                                               QString account, std::int64_t acknowledgedMark) {
    const QPointer<VaultRepo> repo(this);
    const quint64 generation = m_generation;
    HttpRequest r = vaultRequest(QStringLiteral("GET"), QStringLiteral("/api/sync"), token);
    r.query = {{QStringLiteral("excludeDomains"), QStringLiteral("true")}};
    r.maxResponseBytes = kJsonReplyLimit; // the whole vault
    // The whole vault may be large on a slow link: its deadline grows with what keeps arriving.
    r.deadlineMs = kLargeReplyDeadlineMs;
    r.deadlineGrowthBytesPerSecond = kSlowLinkBytesPerSecond;
    const HttpResponse answer = co_await client->send(std::move(r));
    requireRepository(repo);
    if (answer.body.isEmpty()) {
        throw AppError(QStringLiteral("sync_empty_response"));
    }
    // The server took this session's token at the address configured now: whatever its
    // spelling, it is the account's server, and the rows filed under its other addresses are
    // the account's too, so the replay below sends them.
    co_await m_database->serverAccepted(account);
    requireRepository(repo);
    ReplySource source = answer.body;
    ParsedReply parsed = co_await parseReply(std::move(source));
    requireRepository(repo);
    std::optional<QString> protectedKey = parsed.response.profile.key;
    if (!protectedKey) {
        protectedKey = co_await m_storage->readVaultProfileKey();
        requireRepository(repo);
    }
    if (!protectedKey) {
        throw AppError(QStringLiteral("sync_no_profile_key"));
    }
    requireGeneration(generation); // a lock meanwhile leaves the keys as it left them
    try {
        m_crypto->unlockUserKey(*protectedKey);
    } catch (const std::exception& e) {
        // The account's key no longer opens with the master password this device holds: it was
        // changed on another device. Nothing of this reply is kept and nothing is replayed;
        // the queue waits for a sign-in with the new one.
        logLine(QStringLiteral("VaultRepo"),
                QStringLiteral("the account key does not open: ") + errorText(e));
        throw AppError(QStringLiteral("account_key_changed"),
                       QStringLiteral("the account key was changed on another device"));
    }
    co_await m_storage->writeVaultProfileKey(*protectedKey);
    requireRepository(repo);
    requireGeneration(generation);
    // The reply is cached as the server sent it, once the list it brings is shown.
    m_cacheWriter.schedule(std::move(account), parsed.text, acknowledgedMark);
    loadOrgKeysFrom(parsed.response.profile);
    SyncResponse response = std::move(parsed.response);
    std::vector<StoredCipher> ciphers = std::move(parsed.ciphers);
    parsed.text.clear();
    // The queue goes now that the server's items and keys are known: each edit is built over
    // the item as the server has it.
    ReplayOutcome replayed;
    {
        auto queueTurn = co_await m_queueTurn.lock();
        const TurnOfRepository heldQueue{repo, queueTurn};
        requireRepository(repo);
        requireGeneration(generation);
        m_holder = TurnHolder::replay;
        // What was queued behind a sync is sent now; the list this sync brings holds it.
        m_queuedBehindSync.clear();
        replayed = co_await flushWriteQueue(*client, token, ciphers);
        requireRepository(repo);
        m_holder = TurnHolder::sync;
    }
    requireGeneration(generation);
    layRepliesOver(ciphers, replayed.acknowledged);
    co_return co_await resultFrom(std::move(response), std::move(ciphers), false);
}

QCoro::Task<SyncResult> VaultRepo::loadCachedSync() {
    const auto turn = co_await m_turns.lock();
    m_holder = TurnHolder::sync;
    SyncResult result = co_await loadCachedSyncInTurn();
    result.pendingWrites = co_await m_database->pendingWriteCount();
    result.unclaimableWrites = co_await m_database->unclaimableWriteCount();
    if (const auto account = co_await m_database->signedInAccount()) {
        result.rejectedWrites = co_await refusalsOf(*account);
    }
    co_return result;
}

QCoro::Task<QList<RejectedWrite>> VaultRepo::refusalsOf(QString account) {
    QList<RejectedWrite> told;
    for (const StoredRefusal& r : co_await m_database->readRefusals(std::move(account))) {
        told.append({r.cipherId, r.name, r.status, r.id});
    }
    co_return told;
}

QCoro::Task<> VaultRepo::refusalsShown(QList<RejectedWrite> writes) {
    QList<std::int64_t> ids;
    for (const RejectedWrite& w : writes) {
        if (w.refusalId != 0) {
            ids.append(w.refusalId);
        }
    }
    co_await m_database->forgetRefusals(std::move(ids));
}

QCoro::Task<SyncResult> VaultRepo::loadCachedSyncInTurn() {
    const QPointer<VaultRepo> repo(this);
    const quint64 generation = m_generation;
    co_await m_cacheWriter.flush();
    requireRepository(repo);
    auto text = co_await m_database->readSyncCache();
    requireRepository(repo);
    if (!text) {
        throw AppError(QStringLiteral("no_cache"));
    }
    ReplySource source = std::move(*text);
    text.reset();
    ParsedReply parsed = co_await parseReply(std::move(source));
    requireRepository(repo);
    const AcknowledgedCopies acknowledged = co_await m_database->readAcknowledged();
    requireRepository(repo);
    requireGeneration(generation);
    layAcknowledgedOver(parsed, acknowledged);
    SyncResponse response = std::move(parsed.response);
    if (!m_crypto->isUnlocked()) {
        const auto stored = co_await m_storage->readVaultProfileKey();
        requireRepository(repo);
        requireGeneration(generation);
        if (stored) {
            m_crypto->unlockUserKey(*stored);
        }
    }
    loadOrgKeysFrom(response.profile);
    std::vector<StoredCipher> ciphers = std::move(parsed.ciphers);
    parsed.text.clear();
    const QList<WriteQueueEntry> queued = co_await m_database->readWriteQueue();
    requireRepository(repo);
    requireGeneration(generation);
    layQueuedEditsOver(ciphers, queued);
    co_return co_await resultFrom(std::move(response), std::move(ciphers), true);
}

void VaultRepo::loadOrgKeysFrom(const SyncProfile& profile) {
    QList<std::pair<QString, QString>> orgs;
    for (const auto& o : profile.organizations) {
        orgs.append({o.id, o.key.value_or(QString())});
    }
    m_crypto->loadOrgKeys(profile.privateKey, orgs);
}

QCoro::Task<SyncResult> VaultRepo::resultFrom(SyncResponse response, std::vector<StoredCipher> ciphers,
                                              bool fromCache) {
    SyncResult result;
    result.folders = decryptFolders(response.folders);
    const QPointer<VaultRepo> repo(this);
    BuiltEntries built = co_await buildEntriesWithKeys(std::move(ciphers));
    requireRepository(repo);
    result.entries = std::move(built.entries);
    result.entryKeys = std::move(built.keys);
    result.decrypted = std::move(built.maps);
    result.activeOrder = std::move(built.activeOrder);
    result.collections = decryptCollections(response.collections);
    result.fromCache = fromCache;
    co_return result;
}

QCoro::Task<ReplayOutcome> VaultRepo::flushWriteQueue(HttpClient& client, QString accessToken,
                                                      const std::vector<StoredCipher>& currentCopies) {
    const Steps step(this);
    const quint64 accountGeneration = m_accountGeneration;
    QString account = co_await step(m_database->accountFor(accessToken));
    if (accountGeneration != m_accountGeneration) {
        co_return ReplayOutcome();
    }
    // Named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    const std::function<bool()> current =
        step.stillWanted([this, accountGeneration] { return m_accountGeneration == accountGeneration; });
    co_return co_await m_replay.replay(client, std::move(accessToken), std::move(account), current,
                                       currentCopies);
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

QCoro::Task<QList<VaultItemSummary>> VaultRepo::buildEntries(std::vector<StoredCipher> ciphers) {
    BuiltEntries built = co_await buildEntriesWithKeys(std::move(ciphers));
    co_return std::move(built.entries);
}

QCoro::Task<VaultRepo::BuiltEntries> VaultRepo::buildEntriesWithKeys(std::vector<StoredCipher> ciphers) {
    QPointer<VaultRepo> guard(this);
    const quint64 generation = m_generation;
    const StoredCipherList all = std::make_shared<const std::vector<StoredCipher>>(std::move(ciphers));
    // The new set is built aside and swapped in at the end: until then every reader (a change,
    // a detail, the background decryption) keeps finding the last sync's copies.
    const bool fresh = m_caches.summaries().isEmpty();
    QFuture<EntriesPlanPtr> planning = startEntriesPlan(all, m_caches.summaries());
    auto snapshot = all->empty() ? std::nullopt : m_crypto->workerKeySnapshot();
    std::optional<QCoro::Task<CipherDecryptor::Summaries>> summarizing;
    if (fresh && snapshot) {
        WorkerKeySnapshot keys = std::move(*snapshot);
        snapshot.reset();
        CipherDecryptor::WorkList work = all;
        // With nothing decrypted yet, every item is decrypted with its summary: one pass over
        // every text, the list shown with every item, and no fill after it.
        auto shared = std::make_shared<SharedWorkerKeys>(std::move(keys));
        keepLiveKeys(shared); // a lock wipes them: the slices not started yet decrypt nothing
        summarizing.emplace(CipherDecryptor::decryptWhole(std::move(shared), std::move(work)));
    }
    const EntriesPlanPtr plan = co_await planning;
    requireRepository(guard);
    CipherDecryptor::Summaries made;
    if (summarizing) {
        made = co_await *summarizing;
        requireRepository(guard);
    } else if (snapshot && !plan->marked.empty()) {
        WorkerKeySnapshot keys = std::move(*snapshot);
        snapshot.reset();
        CipherDecryptor::WorkList work = plan->work;
        made = co_await CipherDecryptor::summarize(std::move(keys), std::move(work));
        requireRepository(guard);
    }
    if (snapshot) {
        snapshot->wipe();
    }
    requireGeneration(generation);
    QHash<QString, CachedItem> decrypted;
    if (!plan->marked.empty() && !made) {
        // A locked key store gives no snapshot; this path decrypts on the UI thread.
        for (const std::size_t i : plan->marked) {
            const StoredCipher& stored = (*all)[i];
            try {
                if (const auto item = m_crypto->decryptCipher(stored.cipher())) {
                    decrypted.insert(stored.id, {*item, stored.revisionDate});
                    plan->summaries.insert(stored.id, {stored.revisionDate, summarizeItem(*item)});
                }
            } catch (const std::exception& e) {
                logLine(QStringLiteral("Vault"),
                        QStringLiteral("cipher read error %1: %2").arg(stored.id, errorText(e)));
            }
        }
    }
    QFuture<EntriesPlanPtr> assembling = startEntriesAssembly(plan, all, made);
    const EntriesPlanPtr done = co_await assembling;
    requireRepository(guard);
    requireGeneration(generation);
    if (done->listed) {
        m_caches.replaceAllItems(std::move(done->ciphers), {},
                                 {done->entries, std::move(done->revisions), std::move(done->places)});
    } else if (fresh) {
        m_caches.replaceAllItems(std::move(done->ciphers), std::move(done->summaries));
    } else {
        m_caches.replaceItems(std::move(done->ciphers), std::move(done->summaries), done->changed);
    }
    m_caches.items.insert(decrypted);
    co_return BuiltEntries{std::move(done->entries), std::move(done->keys), std::move(done->maps),
                           std::move(done->activeOrder)};
}

std::optional<VaultItem> VaultRepo::decryptAndCacheItem(const StoredCipher& stored) {
    const auto cached = m_caches.items.constFind(stored.id);
    if (cached != m_caches.items.constEnd() && cached->revisionDate == stored.revisionDate) {
        return cached->item;
    }
    std::optional<VaultItem> item;
    try {
        item = m_crypto->decryptCipher(stored.cipher());
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Vault"),
                QStringLiteral("cipher read error %1: %2").arg(stored.id, errorText(e)));
    }
    if (item) {
        m_caches.items.insert(stored.id, {*item, stored.revisionDate});
    }
    return item;
}

namespace {

constexpr int kQueuedBatchesPerCore = 8;

// One batch of the background run: the items already decrypted at their revision, and the
// job decrypting the rest.
struct Batch {
    VaultRepo::DecryptedItems ready;
    std::shared_ptr<std::vector<CipherDecryptor::Work>> work;
    std::optional<QFuture<CipherDecryptor::Items>> job;
};

} // namespace

QCoro::Task<>
VaultRepo::decryptAllInBackground(QStringList ids,
                                  std::function<void(DecryptedItems batch, SearchKeys keys)> onBatch) {
    QPointer<VaultRepo> guard(this);
    const quint64 generation = m_generation;
    // A lock wipes these keys at once, so the batches that have not started yet decrypt
    // nothing, and ends the run at its next step.
    std::shared_ptr<SharedWorkerKeys> snapshot;
    if (auto keys = m_crypto->workerKeySnapshot()) {
        snapshot = std::make_shared<SharedWorkerKeys>(std::move(*keys));
        keepLiveKeys(snapshot);
    }
    const auto batchSize = static_cast<qsizetype>(kDecryptBatchSize);
    if (!snapshot) {
        for (qsizetype start = 0; start < ids.size(); start += batchSize) {
            DecryptedItems delivered;
            for (const auto& id : ids.mid(start, batchSize)) {
                const auto raw = m_caches.ciphers.constFind(id);
                if (raw == m_caches.ciphers.constEnd()) {
                    continue;
                }
                if (auto item = decryptAndCacheItem(*raw)) {
                    delivered.push_back(ItemMap::prepare(id, std::move(*item)));
                }
            }
            if (!delivered.empty()) {
                onBatch(std::move(delivered), {});
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            requireRepository(guard);
            if (m_generation != generation) {
                co_return;
            }
        }
        co_return;
    }
    // Many batches queued ahead of the ones running, so no core waits while this thread
    // hands the finished ones over, in order: with one batch per core in flight, the cores
    // were busy half of the run.
    const auto inFlight = static_cast<std::size_t>(kQueuedBatchesPerCore * CipherDecryptor::parallelism());
    std::deque<Batch> queue;
    qsizetype next = 0;
    while (next < ids.size() || !queue.empty()) {
        while (queue.size() < inFlight && next < ids.size()) {
            Batch b;
            b.work = std::make_shared<std::vector<CipherDecryptor::Work>>();
            for (qsizetype i = next; i < std::min(ids.size(), next + batchSize); ++i) {
                const QString& id = ids[i];
                const auto raw = m_caches.ciphers.constFind(id);
                if (raw == m_caches.ciphers.constEnd()) {
                    continue;
                }
                const auto cached = m_caches.items.constFind(id);
                if (cached != m_caches.items.constEnd() && cached->revisionDate == raw->revisionDate) {
                    b.ready.push_back(ItemMap::prepare(id, cached->item));
                    continue;
                }
                b.work->push_back(*raw);
            }
            next += batchSize;
            if (!b.work->empty()) {
                b.job = CipherDecryptor::startItems(snapshot, b.work, 0, b.work->size());
            }
            queue.push_back(std::move(b));
        }
        Batch b = std::move(queue.front());
        queue.pop_front();
        DecryptedItems delivered = std::move(b.ready);
        SearchKeys keys;
        if (b.job) {
            const CipherDecryptor::Items plain = co_await *b.job;
            requireRepository(guard);
            if (m_generation != generation) {
                co_return;
            }
            for (std::size_t k = 0; k < b.work->size() && k < plain->items.size(); ++k) {
                const StoredCipher& done = (*b.work)[k];
                const auto live = m_caches.ciphers.constFind(done.id);
                if (live == m_caches.ciphers.constEnd()) {
                    continue; // a newer sync no longer lists it
                }
                if (live->revisionDate != done.revisionDate) {
                    // A save replaced the copy meanwhile: the one decrypted here is older
                    // than what the vault shows, so the new copy is decrypted instead.
                    if (auto item = decryptAndCacheItem(*live)) {
                        delivered.push_back(ItemMap::prepare(live->id, std::move(*item)));
                    }
                    continue;
                }
                // Handed over, not cached here: the vault state holds them, and a detail
                // asked of the repository decrypts its one item again.
                delivered.push_back(std::move(plain->items[k]));
                if (k < plain->keys.size()) {
                    keys.push_back(std::move(plain->keys[k]));
                }
            }
        }
        if (!delivered.empty()) {
            onBatch(std::move(delivered), std::move(keys));
        }
        // Let other ready work run between batches.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        requireRepository(guard);
        if (m_generation != generation) {
            co_return;
        }
    }
}

std::optional<VaultItem> VaultRepo::loadItemDetailFromRepo(const QString& id) {
    const auto raw = m_caches.ciphers.constFind(id);
    if (raw == m_caches.ciphers.constEnd()) {
        return std::nullopt;
    }
    return decryptAndCacheItem(*raw);
}

} // namespace kelvory
