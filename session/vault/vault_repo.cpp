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
#include "platform/in_parts.h"
#include "platform/log.h"
#include "platform/memory_release.h"
#include "session/auth/token_refresh.h"
#include "session/cache/local_database.h"
#include "session/server/http_clients.h"
#include "session/vault/vault_requests.h"

#include <QThread>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>
#include <deque>
#include <variant>

namespace kelvory {

namespace {

// Replies above this size are parsed on a worker so a large vault does not stall the UI.
constexpr qsizetype kBackgroundParseBytes = 256 * 1024;
// The encrypted form's header, a padding block, and some tolerance for a server whose size
// counts a little differently.
constexpr qint64 kAttachmentDownloadOverhead = static_cast<qint64>(kAttachmentHeaderSize) + 16 + 4096;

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

// A sync reply read into its records, the ciphers in their compact form: each one's id,
// revision and the place of its object in the reply's text, which is kept once (for the
// cache and for the workers that read a cipher again).
struct ParsedReply {
    SyncResponse response; // without its ciphers
    std::vector<StoredCipher> ciphers;
    QByteArray text;
};

// Keeps what the copies need of each record as it is read, so the reply's full records never
// exist side by side.
class CompactCiphers final : public SyncCipherSink {
public:
    explicit CompactCiphers(const QByteArray& text) : m_text(text) {}
    void restart(int spelling, std::size_t count) override {
        m_lists[spelling].clear();
        m_lists[spelling].resize(count);
    }
    // From the reader's threads: each writes its own places.
    void add(int spelling, std::size_t index, SyncCipher&& cipher, TextSpan span) override {
        m_lists[spelling][index] = StoredCipher::of(
            cipher, {m_text, static_cast<qsizetype>(span.offset), static_cast<qsizetype>(span.length)});
    }
    std::vector<StoredCipher> take(int spelling) {
        return spelling < 0 ? std::vector<StoredCipher>() : std::move(m_lists[spelling]);
    }

private:
    QByteArray m_text;
    std::vector<StoredCipher> m_lists[2];
};

// How many bytes from the data on are allocated (the terminator left aside): a body read with
// room to spare is parsed where it is.
std::size_t readableBytes(QByteArray& bytes) {
    const qsizetype spare = bytes.data_ptr().freeSpaceAtEnd();
    return static_cast<std::size_t>(bytes.size() + std::max<qsizetype>(0, spare - 1));
}

ParsedReply parseReplyNow(QByteArray bytes) {
    CompactCiphers ciphers(bytes);
    SyncReplyHead head =
        readSyncReply(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), ciphers,
                      readableBytes(bytes));
    ParsedReply parsed;
    parsed.response = std::move(head.response);
    parsed.ciphers = ciphers.take(head.cipherSpelling);
    parsed.text = std::move(bytes);
    return parsed;
}

// Parsing a large vault's reply takes long enough to stall the UI, so it runs on a worker;
// its result is plain data. A failure is rethrown as it was. The cached copy arrives as text
// and is turned back into UTF-8 there too.
using ReplySource = std::variant<QByteArray, QString>;

QCoro::Task<ParsedReply> parseReply(ReplySource source) {
    const qsizetype size = std::holds_alternative<QByteArray>(source) ? std::get<QByteArray>(source).size()
                                                                      : std::get<QString>(source).size();
    auto bytesOf = [](const ReplySource& s) {
        return std::holds_alternative<QByteArray>(s) ? std::get<QByteArray>(s)
                                                     : std::get<QString>(s).toUtf8();
    };
    if (size < kBackgroundParseBytes) {
        co_return parseReplyNow(bytesOf(source));
    }
    // The result comes back through a pointer: awaiting a QFuture copies its value, and a
    // copy of a large reply would cost the UI thread what the worker saved it.
    using Outcome = std::pair<std::shared_ptr<ParsedReply>, std::exception_ptr>;
    auto shared = std::make_shared<ReplySource>(std::move(source));
    auto job = [shared, bytesOf]() -> Outcome {
        try {
            QByteArray bytes = bytesOf(*shared);
            shared->emplace<QByteArray>(); // the text goes as soon as its UTF-8 form exists
            return {std::make_shared<ParsedReply>(parseReplyNow(std::move(bytes))), nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    };
    shared.reset();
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

} // namespace

VaultRepo::VaultRepo(std::shared_ptr<const SessionSecrets> storage, std::shared_ptr<Crypto> crypto,
                     std::shared_ptr<LocalDatabase> database, ClientFactory clients,
                     std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_storage(std::move(storage)), m_crypto(std::move(crypto)),
      m_database(std::move(database)), m_clock(std::move(clock)), m_clients(std::move(clients)),
      m_replay(m_database, m_crypto, m_caches), m_cacheWriter(m_database) {
    keepFreedMemoryReturnable();
}

QCoro::Task<QString> VaultRepo::requireToken() {
    const auto token = co_await m_storage->readAccessToken();
    if (!token) {
        throw AppError(QStringLiteral("not_authenticated"));
    }
    co_return *token;
}

namespace {

// A repository can go while one of its operations awaits (its owner, the app or the provider,
// was taken down): the operation ends at its next step, touching nothing of it.
void requireRepository(const QPointer<VaultRepo>& repo) {
    if (!repo) {
        throw AppError(QStringLiteral("vault_locked"),
                       QStringLiteral("the vault was closed while the operation ran"));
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

// ---------------------------------------------------------------------------------------
// Sync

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
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
    requireRepository(repo);
    const QString account = co_await m_database->accountFor(token);
    requireRepository(repo);
    requireGeneration(generation);
    std::shared_ptr<HttpClient> client(m_clients());
    const QList<RejectedWrite> rejected = co_await flushWriteQueue(*client, token);
    requireRepository(repo);
    requireGeneration(generation);
    bool offline = false;
    SyncResult result;
    try {
        result = co_await syncGuarded(client, token, account);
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
    result.rejectedWrites = rejected;
    result.pendingWrites = co_await m_database->pendingWriteCount(account);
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
                                               QString account) {
    const QPointer<VaultRepo> repo(this);
    const quint64 generation = m_generation;
    HttpRequest r = vaultRequest(QStringLiteral("GET"), QStringLiteral("/api/sync"), token);
    r.query = {{QStringLiteral("excludeDomains"), QStringLiteral("true")}};
    const HttpResponse answer = co_await client->send(std::move(r));
    requireRepository(repo);
    if (answer.body.isEmpty()) {
        throw AppError(QStringLiteral("sync_empty_response"));
    }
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
    co_await m_storage->writeVaultProfileKey(*protectedKey);
    requireRepository(repo);
    requireGeneration(generation);
    // The reply is cached as the server sent it, once the list it brings is shown.
    m_cacheWriter.schedule(std::move(account), parsed.text);
    m_crypto->unlockUserKey(*protectedKey);
    loadOrgKeysFrom(parsed.response.profile);
    SyncResponse response = std::move(parsed.response);
    std::vector<StoredCipher> ciphers = std::move(parsed.ciphers);
    parsed.text.clear();
    co_return co_await resultFrom(std::move(response), std::move(ciphers), false);
}

QCoro::Task<SyncResult> VaultRepo::loadCachedSync() {
    const auto turn = co_await m_turns.lock();
    SyncResult result = co_await loadCachedSyncInTurn();
    result.pendingWrites = co_await m_database->pendingWriteCount();
    co_return result;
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
    requireGeneration(generation);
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

QCoro::Task<QList<RejectedWrite>> VaultRepo::flushWriteQueue(HttpClient& client, QString accessToken) {
    QPointer<VaultRepo> guard(this);
    const quint64 accountGeneration = m_accountGeneration;
    QString account = co_await m_database->accountFor(accessToken);
    requireRepository(guard);
    if (accountGeneration != m_accountGeneration) {
        co_return QList<RejectedWrite>();
    }
    // Named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    const std::function<bool()> current = [guard, accountGeneration] {
        return guard && guard->m_accountGeneration == accountGeneration;
    };
    co_return co_await m_replay.replay(client, std::move(accessToken), std::move(account), current);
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

// What a sync's copies make of the last sync's list, worked out on a worker: a large vault's
// tables would stall the UI. Summaries of copies at the revision the last sync summarised are
// taken over; the rest (`work`, at `marked` in the sync's order) are summarised anew.
struct EntriesPlan {
    QHash<QString, StoredCipher> ciphers;
    QHash<QString, VaultCaches::Summary> summaries;
    QSet<QString> changed; // when some were summarised before; else every copy counts as changed
    std::vector<std::size_t> marked;
    CipherDecryptor::WorkList work;
    QList<VaultItemSummary> entries;
    std::shared_ptr<std::vector<SearchKeyMap::Prepared>> keys =
        std::make_shared<std::vector<SearchKeyMap::Prepared>>();
    // Every item and its search key, when they were decrypted with the summaries; the keys
    // are in `keys` where this holds none.
    std::shared_ptr<DecryptedMaps> maps;
    std::shared_ptr<const std::vector<qsizetype>> activeOrder; // see presetActiveOrder
    bool tableLater = false; // `summaries` is left empty: the table is made from `entries`
};
using Plan = std::shared_ptr<EntriesPlan>;
using CipherList = std::shared_ptr<const std::vector<StoredCipher>>;
using SummaryList = CipherDecryptor::Summaries;

// From this many entries on, the first load's list is put together in parts.
constexpr std::size_t kAssemblyPartEntries = 4096;

// With nothing summarised before (the first load, or the first after a lock) every copy is
// summarised anew: the summaries start at once, and the tables are built beside them.
QFuture<Plan> startPlan(CipherList all, QHash<QString, VaultCaches::Summary> previous) {
    return QtConcurrent::run([all, previous = std::move(previous)] {
        auto plan = std::make_shared<EntriesPlan>();
        plan->ciphers.reserve(static_cast<qsizetype>(all->size()));
        if (previous.isEmpty()) {
            plan->work = all; // and the table is mostly made later, from the list
        } else {
            plan->summaries.reserve(static_cast<qsizetype>(all->size()));
        }
        auto work = std::make_shared<std::vector<StoredCipher>>();
        for (std::size_t i = 0; i < all->size(); ++i) {
            const StoredCipher& c = (*all)[i];
            plan->ciphers.insert(c.id, c);
            const auto cached = previous.constFind(c.id);
            if (cached != previous.constEnd() && cached->revisionDate == c.revisionDate) {
                plan->summaries.insert(c.id, *cached);
            } else {
                plan->marked.push_back(i);
                if (!previous.isEmpty()) {
                    plan->changed.insert(c.id);
                    work->push_back(c);
                }
            }
        }
        if (!plan->work) {
            plan->work = std::move(work);
        }
        return plan;
    });
}

// The new summaries put in place, and the list and its search keys in the sync's order.
QFuture<Plan> startAssembly(Plan plan, CipherList all, SummaryList made) {
    return QtConcurrent::run([plan, all, made] {
        // An id listed twice shows its last copy's summary at both places, so its summaries
        // go through the table; otherwise each new summary moves into the list.
        const bool unique = static_cast<std::size_t>(plan->ciphers.size()) == all->size();
        if (made && unique && plan->marked.size() == all->size()) {
            // Every copy is new (the first load after an unlock): the summaries move into the
            // list in parts, and their table is made from the list after it is shown. The
            // slices go here, not where the result is awaited.
            const std::size_t count = all->size();
            // The keys and items first (a pointer each), so that their maps are built while
            // the summaries move into the list.
            plan->keys->resize(count);
            std::vector<ItemMap::Prepared> items(made->withItems ? count : 0);
            for (std::size_t i = 0; i < count; ++i) {
                (*plan->keys)[i] = std::move(made->key(i));
                if (made->withItems) {
                    items[i] = std::move(made->item(i));
                }
            }
            if (made->withItems) {
                plan->maps = std::make_shared<DecryptedMaps>();
            }
            inParts(plan->maps ? 3 : 1, [&](std::size_t job) {
                if (job == 2) {
                    // The sorted list's order, from the names folded with the items.
                    plan->activeOrder = std::make_shared<const std::vector<qsizetype>>(
                        placesByFoldedName(count, [&](std::size_t i) { return made->foldedName(i); }));
                    return;
                }
                if (job == 1) {
                    inParts(2, [&](std::size_t map) {
                        if (map == 0) {
                            plan->maps->items = ItemMap::ofPrepared(std::move(items));
                        } else {
                            plan->maps->keys = SearchKeyMap::ofPrepared(std::move(*plan->keys));
                        }
                    });
                    return;
                }
                plan->entries.reserve(static_cast<qsizetype>(count));
                preferHugePages(plan->entries.constData(), count * sizeof(VaultItemSummary));
                plan->entries.resize(static_cast<qsizetype>(count));
                VaultItemSummary* entries = plan->entries.data();
                const std::size_t parts = partsFor(count, kAssemblyPartEntries);
                const std::vector<std::size_t> bounds = partBounds(count, parts);
                inParts(parts, [&](std::size_t part) {
                    for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
                        entries[i] = std::move(made->summary(i));
                    }
                });
            });
            if (plan->maps) {
                plan->keys.reset(); // in the key map now
            }
            made->slices.clear();
            plan->tableLater = true;
            return plan;
        }
        if (made && !unique) {
            for (std::size_t k = 0; k < plan->marked.size(); ++k) {
                const StoredCipher& c = (*all)[plan->marked[k]];
                plan->summaries.insert(c.id, {c.revisionDate, std::move(made->summary(k))});
            }
        }
        if (made && made->withItems) {
            // An id listed twice keeps its last copy's item, as the map keeps the last value.
            std::vector<ItemMap::Prepared> items;
            items.reserve(plan->marked.size());
            for (std::size_t k = 0; k < plan->marked.size(); ++k) {
                items.push_back(std::move(made->item(k)));
            }
            plan->maps = std::make_shared<DecryptedMaps>();
            plan->maps->items = ItemMap::ofPrepared(std::move(items));
        }
        plan->entries.reserve(static_cast<qsizetype>(all->size()));
        plan->keys->reserve(all->size());
        std::size_t k = 0; // the next marked copy; `marked` ascends
        for (std::size_t i = 0; i < all->size(); ++i) {
            const StoredCipher& c = (*all)[i];
            if (made && unique && k < plan->marked.size() && plan->marked[k] == i) {
                VaultItemSummary& summary = made->summary(k);
                plan->summaries.insert(c.id, {c.revisionDate, summary});
                plan->entries << std::move(summary);
                plan->keys->push_back(std::move(made->key(k)));
                ++k;
                continue;
            }
            const auto cached = plan->summaries.constFind(c.id);
            if (cached != plan->summaries.constEnd()) {
                plan->entries << cached->summary;
                plan->keys->push_back(SearchKeyMap::prepare(c.id, SearchKey::of(cached->summary)));
            }
        }
        return plan;
    });
}

// A first load's summaries by id, from its list in the sync's order (every id once).
QFuture<VaultCaches::Summaries> startSummaryTable(CipherList all, QList<VaultItemSummary> entries) {
    return QtConcurrent::run([all, entries = std::move(entries)] {
        VaultCaches::Summaries table;
        table.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const StoredCipher& c = (*all)[static_cast<std::size_t>(i)];
            table.insert(c.id, {c.revisionDate, entries[i]});
        }
        return table;
    });
}

} // namespace

QCoro::Task<QList<VaultItemSummary>> VaultRepo::buildEntries(std::vector<StoredCipher> ciphers) {
    BuiltEntries built = co_await buildEntriesWithKeys(std::move(ciphers));
    co_return std::move(built.entries);
}

QCoro::Task<VaultRepo::BuiltEntries> VaultRepo::buildEntriesWithKeys(std::vector<StoredCipher> ciphers) {
    QPointer<VaultRepo> guard(this);
    const quint64 generation = m_generation;
    const CipherList all = std::make_shared<const std::vector<StoredCipher>>(std::move(ciphers));
    // The new set is built aside and swapped in at the end: until then every reader (a change,
    // a detail, the background decryption) keeps finding the last sync's copies.
    const bool fresh = m_caches.summaryTable().isEmpty();
    QFuture<Plan> planning = startPlan(all, m_caches.summaryTable());
    auto snapshot = all->empty() ? std::nullopt : m_crypto->workerKeySnapshot();
    std::optional<QCoro::Task<SummaryList>> summarizing;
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
    const Plan plan = co_await planning;
    if (!guard) {
        co_return {};
    }
    SummaryList made;
    if (summarizing) {
        made = co_await *summarizing;
        if (!guard) {
            co_return {};
        }
    } else if (snapshot && !plan->marked.empty()) {
        WorkerKeySnapshot keys = std::move(*snapshot);
        snapshot.reset();
        CipherDecryptor::WorkList work = plan->work;
        made = co_await CipherDecryptor::summarize(std::move(keys), std::move(work));
        if (!guard) {
            co_return {};
        }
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
    QFuture<Plan> assembling = startAssembly(plan, all, made);
    const Plan done = co_await assembling;
    if (!guard) {
        co_return {};
    }
    requireGeneration(generation);
    if (done->tableLater) {
        m_caches.replaceAllItems(std::move(done->ciphers), startSummaryTable(all, done->entries));
    } else if (fresh) {
        m_caches.replaceAllItems(std::move(done->ciphers),
                                 QtFuture::makeReadyFuture(std::move(done->summaries)));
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
            if (!guard || m_generation != generation) {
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
            if (!guard || m_generation != generation) {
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
    return decryptAndCacheItem(*raw);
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
    try {
        if (answer.body.isEmpty()) {
            throw AppError(QStringLiteral("bad_response"),
                           QStringLiteral("the created item came back without a body"));
        }
        const SyncCipher cipher = readSyncCipher(
            std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())));
        created.id = cipher.id;
        m_caches.ciphers.insert(cipher.id, StoredCipher::of(cipher, CipherText::whole(answer.body)));
        const auto decrypted = m_crypto->decryptCipher(cipher);
        if (!decrypted) {
            throw AppError(QStringLiteral("cipher_decrypt_failed"));
        }
        created = *decrypted;
        if (m_generation == generation) {
            m_caches.items.insert(cipher.id, {*decrypted, cipher.revisionDate});
            m_caches.summaryTable().insert(cipher.id, {cipher.revisionDate, summarizeItem(*decrypted)});
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("createCipher"),
                QStringLiteral("created on the server, not read back: ") + errorText(e));
    }
    co_return created;
}

QCoro::Task<> VaultRepo::saveCipher(VaultItem item) {
    const auto turn = co_await m_turns.lock();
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
        co_await m_database->enqueueWrite(account, item.id, body);
        co_return;
    }
    if (generation != m_generation) {
        co_return; // saved on the server; a lock or sign-out dropped the copies meanwhile
    }
    if (!answer.body.isEmpty()) {
        // Saved on the server: an answer that does not read is logged, not reported as a
        // failed save.
        try {
            const SyncCipher cipher = readSyncCipher(
                std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())));
            m_caches.ciphers.insert(item.id, StoredCipher::of(cipher, CipherText::whole(answer.body)));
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
    HttpRequest r = vaultRequest(QStringLiteral("PUT"),
                                 QStringLiteral("/api/ciphers/%1/delete").arg(pathSegment(id)), token);
    co_await send(std::move(r));
    dropItem(id);
    const QSet<QString> patched{id};
    const std::optional<QString> deletedAt = utcIso(m_clock->now());
    co_await m_cacheWriter.flush();
    co_await kelvory::patchSyncCacheCiphers(*m_database, patched, deletedAt);
}

QCoro::Task<> VaultRepo::restoreCipher(QString id) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = vaultRequest(QStringLiteral("PUT"),
                                 QStringLiteral("/api/ciphers/%1/restore").arg(pathSegment(id)), token);
    co_await send(std::move(r));
    dropItem(id);
    const QSet<QString> patched{id};
    const std::optional<QString> restored;
    co_await m_cacheWriter.flush();
    co_await kelvory::patchSyncCacheCiphers(*m_database, patched, restored);
}

QCoro::Task<> VaultRepo::deleteCipherPermanently(QString id) {
    const auto turn = co_await m_turns.lock();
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
    const auto turn = co_await m_turns.lock();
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
    const auto turn = co_await m_turns.lock();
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
    const auto turn = co_await m_turns.lock();
    const quint64 generation = m_generation;
    const QString token = co_await requireToken();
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
    HttpRequest r =
        vaultRequest(QStringLiteral("PUT"), QStringLiteral("/api/folders/") + pathSegment(id), token);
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
    const auto turn = co_await m_turns.lock();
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
        const SyncCipher cipher = raw->cipher();
        itemKey = m_crypto->cipherItemKey(cipher.key, cipher.organizationId);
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
    r.path = QStringLiteral("/api/ciphers/%1/attachment").arg(pathSegment(cipherId));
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
    r.path = QStringLiteral("/api/ciphers/%1/attachment/%2")
                 .arg(pathSegment(cipherId), pathSegment(attachment.id));
    r.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    // The file as the item describes it, with room for the encrypted form's header and
    // padding whichever size the server counted; a size of 0 says nothing.
    r.maxResponseBytes =
        downloadReplyLimit(attachment.size > 0 ? std::optional<qint64>(attachment.size) : std::nullopt,
                           kAttachmentDownloadOverhead);
    const HttpResponse answer = co_await send(std::move(r));
    co_return decryptAttachmentBytes(answer.body, *attachment.keyBytes);
}

QCoro::Task<> VaultRepo::deleteAttachment(QString attachmentId, QString cipherId) {
    const auto turn = co_await m_turns.lock();
    const QString token = co_await requireToken();
    HttpRequest r = vaultRequest(
        QStringLiteral("DELETE"),
        QStringLiteral("/api/ciphers/%1/attachment/%2").arg(pathSegment(cipherId), pathSegment(attachmentId)),
        token);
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
