#include "session/vault/vault_sync.h"

#include "platform/app_error.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "session/cache/local_database.h"
#include "session/vault/reply_parsing.h"
#include "session/vault/vault_repo.h"
#include "session/vault/vault_requests.h"

#include <QPointer>

// The repository's sync: the download (or the cached reply when offline), the keys it
// brings, and the replay of the queue. The list assembled from its copies is SyncAssembly's.

namespace kelvory {

namespace {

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

VaultSync::VaultSync(VaultRepo& repo)
    : m_repo(repo), m_replay(repo.m_database, repo.m_crypto, repo.m_caches, repo.m_clock) {}

std::shared_ptr<void> VaultSync::keptTurn(AsyncMutex::Guard turn) {
    QPointer<VaultRepo> owner(&m_repo);
    return std::shared_ptr<AsyncMutex::Guard>(new AsyncMutex::Guard(std::move(turn)),
                                              [owner](AsyncMutex::Guard* held) {
                                                  if (!owner) {
                                                      held->forget(); // its mutex went with the repository
                                                  }
                                                  delete held;
                                              });
}

QCoro::Task<SyncResult> VaultSync::sync(bool keepTurn) {
    const QPointer<VaultRepo> repo(&m_repo);
    auto turn = co_await m_repo.m_turns.lock();
    const TurnOfRepository held{repo, turn};
    requireRepository(repo);
    m_repo.m_holder = VaultRepo::TurnHolder::replay;
    const quint64 generation = m_repo.m_generation;
    const QString token = co_await m_repo.requireToken();
    requireRepository(repo);
    const QString account = co_await m_repo.m_database->accountFor(token);
    requireRepository(repo);
    m_repo.requireGeneration(generation);
    std::shared_ptr<HttpClient> client(m_repo.m_clients());
    // An update made during the download goes to the queue, and the replay after the download
    // sends it.
    m_repo.m_holder = VaultRepo::TurnHolder::sync;
    // Every copy acknowledged so far was acknowledged before the download asked for the
    // reply, which therefore holds it.
    const std::int64_t acknowledgedMark = co_await m_repo.m_database->acknowledgedMark();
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
    result.pendingWrites = co_await m_repo.m_database->pendingWriteCount(account);
    requireRepository(repo);
    result.unclaimableWrites = co_await m_repo.m_database->unclaimableWriteCount();
    requireRepository(repo);
    result.rejectedWrites = co_await refusalsOf(account);
    requireRepository(repo);
    m_repo.requireGeneration(generation);
    // Without a caller that publishes first (holdCacheWrite), the copy is on disk when the
    // sync returns.
    if (!m_repo.m_cacheWriter.held()) {
        co_await m_repo.m_cacheWriter.flush();
        requireRepository(repo);
    }
    if (keepTurn) {
        result.turn = keptTurn(std::move(turn));
    }
    co_return result;
}

QCoro::Task<SyncResult> VaultSync::syncGuarded(std::shared_ptr<HttpClient> client, QString token,
                                               QString account, std::int64_t acknowledgedMark) {
    const QPointer<VaultRepo> repo(&m_repo);
    const quint64 generation = m_repo.m_generation;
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
    co_await m_repo.m_database->serverAccepted(account);
    requireRepository(repo);
    ReplySource source = answer.body;
    ParsedReply parsed = co_await parseReply(std::move(source));
    requireRepository(repo);
    std::optional<QString> protectedKey = parsed.response.profile.key;
    if (!protectedKey) {
        protectedKey = co_await m_repo.m_storage->readVaultProfileKey();
        requireRepository(repo);
    }
    if (!protectedKey) {
        throw AppError(QStringLiteral("sync_no_profile_key"));
    }
    m_repo.requireGeneration(generation); // a lock meanwhile leaves the keys as it left them
    try {
        m_repo.m_crypto->unlockUserKey(*protectedKey);
    } catch (const std::exception& e) {
        // The account's key no longer opens with the master password this device holds: it was
        // changed on another device. Nothing of this reply is kept and nothing is replayed;
        // the queue waits for a sign-in with the new one.
        logLine(QStringLiteral("VaultRepo"),
                QStringLiteral("the account key does not open: ") + errorText(e));
        throw AppError(QStringLiteral("account_key_changed"),
                       QStringLiteral("the account key was changed on another device"));
    }
    co_await m_repo.m_storage->writeVaultProfileKey(*protectedKey);
    requireRepository(repo);
    m_repo.requireGeneration(generation);
    // The reply is cached as the server sent it, once the list it brings is shown.
    m_repo.m_cacheWriter.schedule(std::move(account), parsed.text, acknowledgedMark);
    loadOrgKeysFrom(parsed.response.profile);
    SyncResponse response = std::move(parsed.response);
    std::vector<StoredCipher> ciphers = std::move(parsed.ciphers);
    parsed.text.clear();
    // The queue goes now that the server's items and keys are known: each edit is built over
    // the item as the server has it.
    ReplayOutcome replayed;
    {
        auto queueTurn = co_await m_repo.m_queueTurn.lock();
        const TurnOfRepository heldQueue{repo, queueTurn};
        requireRepository(repo);
        m_repo.requireGeneration(generation);
        m_repo.m_holder = VaultRepo::TurnHolder::replay;
        // What was queued behind a sync is sent now; the list this sync brings holds it.
        m_repo.m_queuedBehindSync.clear();
        replayed = co_await flushWriteQueue(*client, token, ciphers);
        requireRepository(repo);
        m_repo.m_holder = VaultRepo::TurnHolder::sync;
    }
    m_repo.requireGeneration(generation);
    SyncAssembly::layRepliesOver(ciphers, replayed.acknowledged);
    co_return co_await resultFrom(std::move(response), std::move(ciphers), false);
}

QCoro::Task<SyncResult> VaultSync::loadCachedSync() {
    const auto turn = co_await m_repo.m_turns.lock();
    m_repo.m_holder = VaultRepo::TurnHolder::sync;
    SyncResult result = co_await loadCachedSyncInTurn();
    result.pendingWrites = co_await m_repo.m_database->pendingWriteCount();
    result.unclaimableWrites = co_await m_repo.m_database->unclaimableWriteCount();
    if (const auto account = co_await m_repo.m_database->signedInAccount()) {
        result.rejectedWrites = co_await refusalsOf(*account);
    }
    co_return result;
}

QCoro::Task<QList<RejectedWrite>> VaultSync::refusalsOf(QString account) {
    QList<RejectedWrite> told;
    for (const StoredRefusal& r : co_await m_repo.m_database->readRefusals(std::move(account))) {
        told.append({r.cipherId, r.name, r.status, r.id});
    }
    co_return told;
}

QCoro::Task<> VaultSync::refusalsShown(QList<RejectedWrite> writes) {
    QList<std::int64_t> ids;
    for (const RejectedWrite& w : writes) {
        if (w.refusalId != 0) {
            ids.append(w.refusalId);
        }
    }
    co_await m_repo.m_database->forgetRefusals(std::move(ids));
}

QCoro::Task<SyncResult> VaultSync::loadCachedSyncInTurn() {
    const QPointer<VaultRepo> repo(&m_repo);
    const quint64 generation = m_repo.m_generation;
    co_await m_repo.m_cacheWriter.flush();
    requireRepository(repo);
    auto text = co_await m_repo.m_database->readSyncCache();
    requireRepository(repo);
    if (!text) {
        throw AppError(QStringLiteral("no_cache"));
    }
    ReplySource source = std::move(*text);
    text.reset();
    ParsedReply parsed = co_await parseReply(std::move(source));
    requireRepository(repo);
    const AcknowledgedCopies acknowledged = co_await m_repo.m_database->readAcknowledged();
    requireRepository(repo);
    m_repo.requireGeneration(generation);
    SyncAssembly::layAcknowledgedOver(parsed, acknowledged);
    SyncResponse response = std::move(parsed.response);
    if (!m_repo.m_crypto->isUnlocked()) {
        const auto stored = co_await m_repo.m_storage->readVaultProfileKey();
        requireRepository(repo);
        m_repo.requireGeneration(generation);
        if (stored) {
            m_repo.m_crypto->unlockUserKey(*stored);
        }
    }
    loadOrgKeysFrom(response.profile);
    std::vector<StoredCipher> ciphers = std::move(parsed.ciphers);
    parsed.text.clear();
    const QList<WriteQueueEntry> queued = co_await m_repo.m_database->readWriteQueue();
    requireRepository(repo);
    m_repo.requireGeneration(generation);
    m_repo.m_assembly.layQueuedEditsOver(ciphers, queued);
    co_return co_await resultFrom(std::move(response), std::move(ciphers), true);
}

void VaultSync::loadOrgKeysFrom(const SyncProfile& profile) {
    QList<std::pair<QString, QString>> orgs;
    for (const auto& o : profile.organizations) {
        orgs.append({o.id, o.key.value_or(QString())});
    }
    m_repo.m_crypto->loadOrgKeys(profile.privateKey, orgs);
}

QCoro::Task<SyncResult> VaultSync::resultFrom(SyncResponse response, std::vector<StoredCipher> ciphers,
                                              bool fromCache) {
    SyncResult result;
    result.folders = m_repo.m_assembly.decryptFolders(response.folders);
    const QPointer<VaultRepo> repo(&m_repo);
    SyncAssembly::BuiltEntries built = co_await m_repo.m_assembly.buildEntriesWithKeys(std::move(ciphers));
    requireRepository(repo);
    result.entries = std::move(built.entries);
    result.entryKeys = std::move(built.keys);
    result.decrypted = std::move(built.maps);
    result.activeOrder = std::move(built.activeOrder);
    result.collections = m_repo.m_assembly.decryptCollections(response.collections);
    result.fromCache = fromCache;
    co_return result;
}

QCoro::Task<ReplayOutcome> VaultSync::flushWriteQueue(HttpClient& client, QString accessToken,
                                                      const std::vector<StoredCipher>& currentCopies) {
    const Steps step(&m_repo);
    const quint64 accountGeneration = m_repo.m_accountGeneration;
    QString account = co_await step(m_repo.m_database->accountFor(accessToken));
    if (accountGeneration != m_repo.m_accountGeneration) {
        co_return ReplayOutcome();
    }
    // Named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    const std::function<bool()> current = step.stillWanted(
        [this, accountGeneration] { return m_repo.m_accountGeneration == accountGeneration; });
    co_return co_await m_replay.replay(client, std::move(accessToken), std::move(account), current,
                                       currentCopies);
}

} // namespace kelvory
