/*
 * Holds the steps that the repository's parts share: taking a turn, reading the token, sending a
 * request, keeping a changed copy, decrypting one item, and forgetting it all on a lock. The
 * encrypted copies in the caches are the source, and decrypted items are filled from them on
 * demand. Work that awaits can find the caches emptied when it resumes, so it notes the generation
 * beforehand and compares it afterwards.
 */
#include "session/vault/vault_repo.h"

#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"

#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/log.h"
#include "platform/memory_release.h"
#include "session/auth/token_refresh.h"
#include "session/cache/local_database.h"
#include "session/vault/reply_parsing.h"

namespace kelvory {

AppError VaultRepo::busy() {
    return AppError(QStringLiteral("vault_busy"),
                    QStringLiteral("the vault is still busy with the server; nothing was changed"));
}

// Members are set in the order of their declaration: m_database has its pointer by the time
// m_cacheWriter is given it, and the parts come last because each is handed *this. The moved-from
// parameters are empty by then, so later initializers must read the members instead.
VaultRepo::VaultRepo(PlaintextHolders& holders, std::shared_ptr<const SessionSecrets> storage,
                     std::shared_ptr<Crypto> crypto, std::shared_ptr<LocalDatabase> database,
                     ClientFactory clients, std::shared_ptr<Clock> clock, QObject* parent,
                     std::shared_ptr<TimerFactory> timers)
    : QObject(parent),
      PlaintextHolder(holders, {QStringLiteral("vault repository"), HeldVault::server, LetGoTurn::data}),
      m_storage(std::move(storage)), m_crypto(std::move(crypto)), m_database(std::move(database)),
      m_clock(std::move(clock)), m_timers(timers ? std::move(timers) : std::make_shared<QtTimerFactory>()),
      m_clients(std::move(clients)), m_cacheWriter(m_database), m_assembly(*this), m_sync(*this),
      m_background(*this), m_items(*this), m_folders(*this), m_attachments(*this) {}

QCoro::Task<std::optional<AsyncMutex::Guard>> VaultRepo::changeTurn() {
    // Named: g++ 12 destroys temporaries inside a co_await expression twice.
    auto wait = m_turns.lockWithin(*m_timers, kChangeTurnWaitMs);
    std::optional<AsyncMutex::Guard> turn = co_await wait;
    // After a timeout m_holder is left alone, so it still names who has the turn and a caller can
    // tell a sync from a replay.
    if (turn) {
        m_holder = TurnHolder::change;
    }
    co_return std::move(turn); // a guard is moved, never copied
}

// The caller keeps the guard for as long as its change runs, since the turn is given up with it.
QCoro::Task<AsyncMutex::Guard> VaultRepo::requireChangeTurn() {
    std::optional<AsyncMutex::Guard> turn = co_await changeTurn();
    if (!turn) {
        throw busy();
    }
    co_return std::move(*turn);
}

// Completes normally after a failed write too, so a caller cannot conclude from it that the copy
// is on disk.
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

QCoro::Task<QString> VaultRepo::requireToken() {
    // Read from the store at each call, so a replaced token is picked up; only its presence is
    // checked here.
    const auto token = co_await m_storage->readAccessToken();
    if (!token) {
        throw AppError(QStringLiteral("not_authenticated"));
    }
    co_return *token;
}

// Called after an await with the value noted before it: work begun at generation 4 throws here
// once a lock has raised it to 5.
void VaultRepo::requireGeneration(quint64 generation) const {
    if (m_generation != generation) {
        throw AppError(QStringLiteral("vault_locked"),
                       QStringLiteral("the vault was locked while the operation ran"));
    }
}

void VaultRepo::forgetDecrypted() {
    // Raised along with the emptying, with no await between, so resumed work cannot meet empty
    // caches under the old number.
    ++m_generation;
    // The encrypted copies go too: the next unlock syncs again (or reads the cached reply
    // from disk), so held here they would only keep the reply's memory through the lock.
    // They are freed on a worker, which a large vault's tables would otherwise stall.
    releaseFreedMemorySoon(std::make_shared<VaultCaches>(std::exchange(m_caches, VaultCaches())));
    for (const auto& weak : m_liveKeys) {
        // A run that has ended has let its keys go and lock() gives null; a run still under way
        // shares this object and finds its keys wiped.
        if (const auto keys = weak.lock()) {
            keys->wipe();
        }
    }
    m_liveKeys.clear();
}

// A lock raises one counter, a sign-out both: from generation 4 and account generation 1, a lock
// leads to 5 and 1, a sign-out to 5 and 2.
void VaultRepo::forgetAccount() {
    ++m_accountGeneration;
    forgetDecrypted();
    m_cacheWriter.drop();
}

// The list holds weak pointers, so the run itself must own its keys. Ended runs are cleared out at
// each addition, which keeps the list from growing with every run.
void VaultRepo::keepLiveKeys(const std::shared_ptr<SharedWorkerKeys>& keys) {
    m_liveKeys.erase(
        std::remove_if(m_liveKeys.begin(), m_liveKeys.end(), [](const auto& weak) { return weak.expired(); }),
        m_liveKeys.end());
    m_liveKeys.push_back(keys);
}

QCoro::Task<HttpResponse> VaultRepo::send(HttpRequest r) {
    // Each request has a client of its own, owned by this coroutine until the reply is there.
    std::shared_ptr<HttpClient> client(m_clients());
    co_return co_await client->send(std::move(r));
}

void VaultRepo::dropItem(const QString& id) {
    m_caches.dropItem(id);
}
QCoro::Task<> VaultRepo::keepChangedCopy(QString account, QString cipherId, QByteArray answer,
                                         const std::function<void(OrderedJson&)>* localChange,
                                         quint64 generation) {
    QByteArray copy;
    std::optional<SyncCipher> cipher;
    try {
        if (!answer.isEmpty()) {
            // The answer counts only if it carries this item's id; one that reads as another item
            // falls through to the local change.
            const SyncCipher read =
                readSyncCipher(std::string_view(answer.constData(), static_cast<std::size_t>(answer.size())));
            if (read.id == cipherId) {
                cipher = read;
                copy = answer;
            }
        }
        const auto known = m_caches.ciphers.constFind(cipherId);
        if (!cipher && localChange && known != m_caches.ciphers.constEnd()) {
            // Parsing gives a separate object, so the cached copy stays as it was if localChange
            // or the reading back throws. After a lock the caches are empty and this path keeps
            // nothing.
            OrderedJson object = known->text.parse();
            (*localChange)(object);
            copy = QByteArray::fromStdString(object.dump());
            // Read back from the changed text, so the fields and the text stored together agree.
            cipher =
                readSyncCipher(std::string_view(copy.constData(), static_cast<std::size_t>(copy.size())));
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VaultRepo"), QStringLiteral("changed item not read back: ") + errorText(e));
        cipher.reset();
    }
    if (!cipher) {
        co_return; // the next sync brings the item as the server keeps it
    }
    // After a lock the emptied caches must not be filled again. The copy for the offline view is
    // still written below, since the change did happen on the server.
    if (m_generation == generation) {
        m_caches.ciphers.insert(cipherId, StoredCipher::of(*cipher, CipherText::whole(copy)));
    }
    co_await keepAcknowledged(std::move(account), AcknowledgedKind::cipher, cipherId, copy);
}

std::optional<VaultItem> VaultRepo::decryptAndCacheItem(const StoredCipher& stored) {
    const auto cached = m_caches.items.constFind(stored.id);
    // Revisions are compared for equality, not for age: any difference, newer or older, means
    // decrypting again and replacing the kept item.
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
    // A failure is not remembered, so the next request for the item tries again.
    if (item) {
        m_caches.items.insert(stored.id, {*item, stored.revisionDate});
    }
    return item;
}

std::optional<VaultItem> VaultRepo::loadItemDetailFromRepo(const QString& id) {
    // Looks only in memory: an id no sync has brought, or any id after a lock, gives nothing
    // rather than a download.
    const auto raw = m_caches.ciphers.constFind(id);
    if (raw == m_caches.ciphers.constEnd()) {
        return std::nullopt;
    }
    return decryptAndCacheItem(*raw);
}

const Provider<VaultRepo> VaultRepoProvider{
    "vaultRepo", [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        // The client factory keeps a plain pointer to the container, which must therefore outlive
        // the repository's requests. No QObject parent is given, because the shared pointer owns
        // the repository.
        auto repo = std::make_shared<VaultRepo>(
            *c.read(plaintextHoldersProvider), c.read(SecureStorageProvider), c.read(CryptoProvider),
            c.read(LocalDatabaseProvider), [container] { return createApiClient(*container); },
            c.read(clockProvider), nullptr, c.read(timerFactoryProvider));
        // A sign-out leaves no plaintext behind either, whether or not a vault state exists.
        auto events = c.read(SessionEventsProvider);
        // With the repository as the receiver, Qt ends the connection when it is destroyed, so a
        // later sign-out does not reach a dead object.
        QObject::connect(events.get(), &SessionEvents::signedOut, repo.get(), &VaultRepo::forgetAccount);
        return repo;
    }};

} // namespace kelvory
