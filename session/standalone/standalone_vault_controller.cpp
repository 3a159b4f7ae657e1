#include "session/standalone/standalone_vault_controller.h"

#include "session/vault_mode.h"

#include "core/secure_file_deleter.h"
#include "platform/crypto/thread_state.h"
#include "platform/memory_release.h"
#include "session/plaintext_holders.h"
#include "session/vault/cipher_decryptor.h"
#include "session/vault/vault_notifier.h"

#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/clock_providers.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("StandaloneVault");
constexpr int kDebounceMs = 500;
constexpr int kSummaryLimit = 1000;
constexpr int kCacheLimit = 200;

bool allAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The search rule of both vaults (the lower-cased text contains the query), without a
// lower-cased copy of every text of every item at each keystroke: where text and query are
// both ASCII, lower-casing is A-Z alone and an in-place case-insensitive search is the same.
bool matchesLowered(const QString& candidate, const QString& q, bool asciiQuery) {
    if (asciiQuery && allAscii(candidate)) {
        return candidate.contains(q, Qt::CaseInsensitive);
    }
    return textMatchesQuery(candidate, q);
}
} // namespace

// ---- loaded state ----

StandaloneVaultLoaded copyLoadedState(const StandaloneVaultLoaded& s, const LoadedChanges& c) {
    StandaloneVaultLoaded n = s;
    n.m_filtered = std::make_shared<std::optional<QList<ItemRef>>>();
    if (c.items) {
        n.items = *c.items;
    }
    if (c.folders) {
        n.folders = *c.folders;
    }
    n.totalCount = c.totalCount.value_or(s.totalCount);
    n.hasMore = c.hasMore.value_or(s.hasMore);
    n.loadingMore = c.loadingMore.value_or(s.loadingMore);
    n.selectedItemId = c.selectedItemId.applyTo(s.selectedItemId);
    n.searchQuery = c.searchQuery.value_or(s.searchQuery);
    n.typeFilter = c.typeFilter.applyTo(s.typeFilter);
    n.folderFilter = c.folderFilter.applyTo(s.folderFilter);
    n.saving = c.saving.value_or(s.saving);
    n.rowsRead = c.rowsRead.value_or(s.rowsRead);
    return n;
}

bool textMatchesQuery(const VaultItem& item, const QString& q,
                      const QHash<QString, QString>& folderNamesLower) {
    const bool ascii = allAscii(q);
    if (matchesLowered(item.name, q, ascii)) {
        return true;
    }
    if (item.notes && matchesLowered(*item.notes, q, ascii)) {
        return true;
    }
    if (item.login) {
        if (item.login->username && matchesLowered(*item.login->username, q, ascii)) {
            return true;
        }
        for (const QString& uri : item.login->uris) {
            if (matchesLowered(uri, q, ascii)) {
                return true;
            }
        }
    }
    if (item.folderId) {
        const auto it = folderNamesLower.constFind(*item.folderId);
        if (it != folderNamesLower.constEnd() && it->contains(q)) {
            return true;
        }
    }
    return false;
}

const QList<ItemRef>& StandaloneVaultLoaded::filteredStandaloneItems() const {
    if (*m_filtered) {
        return **m_filtered;
    }
    QHash<QString, QString> folderNames;
    const QString q = searchQuery.toLower();
    if (!q.isEmpty()) {
        for (const VaultFolder& f : folders) {
            folderNames.insert(f.id, f.name.toLower());
        }
    }
    const auto passesFilters = [this](const VaultItem& item) {
        if (folderFilter && !folderMatchesFilter(item.folderId, *folderFilter)) {
            return false;
        }
        return !typeFilter || item.type == *typeFilter;
    };
    if (!q.isEmpty() && searchIndex) {
        QSet<QString> foundFolders; // a repeated id: the last one counts, as above
        for (auto it = folderNames.constBegin(); it != folderNames.constEnd(); ++it) {
            if (it->contains(q)) {
                foundFolders.insert(it.key());
            }
        }
        *m_filtered = searchIndex->search(q, foundFolders, passesFilters);
        return **m_filtered;
    }
    QList<ItemRef> out;
    for (const ItemRef& item : items) {
        if (!passesFilters(*item)) {
            continue;
        }
        if (!q.isEmpty() && !textMatchesQuery(*item, q, folderNames)) {
            continue;
        }
        out.push_back(item);
    }
    *m_filtered = std::move(out);
    return **m_filtered;
}

ItemRef StandaloneVaultLoaded::findItem(const QString& id) const {
    for (const ItemRef& item : items) {
        if (item->id == id) {
            return item;
        }
    }
    return searchIndex ? searchIndex->find(id) : nullptr;
}

LoginSummary loginSummaryOf(const VaultItem& item) {
    LoginSummary s{item.id, item.name, std::nullopt, std::nullopt, {}};
    if (item.login) {
        s.username = item.login->username;
        s.password = item.login->password;
        s.uris = item.login->uris;
    }
    return s;
}

bool loginHasPassword(const VaultItem& item) {
    return item.login && item.login->password && !item.login->password->isEmpty();
}

// ---- controller ----

StandaloneVaultController::StandaloneVaultController(std::shared_ptr<StandaloneVaultDb> db,
                                                     std::shared_ptr<StandaloneKeyStore> keys,
                                                     std::shared_ptr<Clock> clock,
                                                     std::shared_ptr<TimerFactory> timers,
                                                     std::shared_ptr<PlatformCredentialHooks> hooks,
                                                     PlatformCredentialCaches caches)
    : m_db(std::move(db)), m_keys(std::move(keys)), m_clock(std::move(clock)), m_timers(std::move(timers)),
      m_hooks(std::move(hooks)), m_caches(std::move(caches)) {}

StandaloneVaultController::~StandaloneVaultController() = default;

void StandaloneVaultController::setState(StandaloneVaultState s) {
    m_state = std::move(s);
    emit changed();
}

void StandaloneVaultController::updateLoaded(const LoadedChanges& c) {
    if (const auto* l = loaded()) {
        StandaloneVaultLoaded next = copyLoadedState(*l, c);
        next.searchIndex = m_index;
        next.indexing = m_indexing;
        setState(std::move(next));
    }
}

std::optional<StandaloneVaultLoaded> StandaloneVaultController::loadedStandaloneState() const {
    if (const auto* l = loaded()) {
        return *l;
    }
    return std::nullopt;
}

QString StandaloneVaultController::newStandaloneItemId() const {
    return kelvory::newStandaloneItemId();
}

QCoro::Task<> StandaloneVaultController::loadStandaloneVault() {
    QPointer<StandaloneVaultController> guard(this);
    const std::uint64_t generation = m_generation;
    // A lock at any step ends the load: nothing more is read or written under keys it wiped,
    // and the vault stays locked.
    const auto locked = [&guard, generation] { return !alive(guard) || generation != guard->m_generation; };
    setState(StandaloneVaultLoading{});
    stopIndexing();
    m_index.reset();
    auto db = m_db;
    auto keys = m_keys;
    try {
        QList<VaultFolder> folders = co_await readShownFolders();
        if (locked()) {
            co_return;
        }
        const bool complete = co_await db->isMetadataComplete();
        if (locked()) {
            co_return;
        }
        if (!complete) {
            co_await db->backfillItemMetadata(*keys);
            if (locked()) {
                co_return;
            }
        }
        const int total = co_await db->countItems();
        if (locked()) {
            co_return;
        }
        ShownPage page = co_await readShownPage(0);
        if (locked()) {
            co_return;
        }
        StandaloneVaultLoaded s;
        s.items = std::move(page.items);
        s.folders = std::move(folders);
        s.totalCount = total;
        s.rowsRead = page.rowsRead;
        s.hasMore = page.rowsRead < total;
        // The first page is the index's start; the rest is read and decrypted on workers
        // while the list is shown.
        stopIndexing();
        m_index = std::make_shared<const StandaloneSearchIndex>(std::vector<StandaloneIndexPartPtr>{
            StandaloneIndexPart::of(std::vector<ItemRef>(s.items.begin(), s.items.end()))});
        m_indexing = s.hasMore;
        for (const ItemRef& item : m_indexing ? s.items : QList<ItemRef>()) {
            m_indexDropped.insert(item->id); // indexed: the fill leaves them out
        }
        s.searchIndex = m_index;
        s.indexing = m_indexing;
        setState(std::move(s));
        if (m_indexing) {
            fireAndForget(fillSearchIndex(m_indexRun), kTag);
        }
    } catch (const std::exception& e) {
        if (!locked()) {
            logLine(kTag, QStringLiteral("load failed: ") + errorText(e));
            setState(StandaloneVaultError{});
        }
        co_return;
    }
    fireAndForget(publishLoginSummaries(), kTag);
    fireAndForget(refreshLoginCaches(), kTag);
}

// A change asked of a vault that is not open fails instead of vanishing: the screen says so.
void StandaloneVaultController::requireOpen() const {
    if (!loaded()) {
        throw AppError(QStringLiteral("vault_not_loaded"),
                       QStringLiteral("the standalone vault is not open"));
    }
}

QCoro::Task<> StandaloneVaultController::loadMoreItems() {
    const auto* l = loaded();
    if (!l || !l->hasMore || l->loadingMore) {
        co_return;
    }
    QPointer<StandaloneVaultController> guard(this);
    const std::uint64_t generation = m_generation;
    const int offset = l->rowsRead;
    updateLoaded({.loadingMore = true});
    std::optional<ShownPage> page;
    try {
        page = co_await readShownPage(offset);
    } catch (const std::exception&) {
        page.reset(); // paging failures only clear the flag
    }
    if (!alive(guard) || generation != m_generation || !loaded()) {
        co_return;
    }
    if (!page) {
        updateLoaded({.loadingMore = false});
        co_return;
    }
    const auto* now = loaded();
    QList<ItemRef> items = now->items;
    // A save while the page was read moves rows; never list an item twice.
    QSet<QString> present;
    present.reserve(items.size());
    for (const ItemRef& i : items) {
        present.insert(i->id);
    }
    for (ItemRef& i : page->items) {
        if (!present.contains(i->id)) {
            items.push_back(std::move(i));
        }
    }
    const int rowsRead = now->rowsRead + page->rowsRead;
    updateLoaded({.items = std::move(items),
                  .hasMore = rowsRead < now->totalCount,
                  .loadingMore = false,
                  .rowsRead = rowsRead});
}

QCoro::Task<> StandaloneVaultController::loadAllItems() {
    QPointer<StandaloneVaultController> guard(this);
    for (;;) {
        const auto* before = alive(guard) ? loaded() : nullptr;
        if (!before || !before->hasMore) {
            break;
        }
        const int rowsBefore = before->rowsRead;
        co_await loadMoreItems();
        const auto* after = alive(guard) ? loaded() : nullptr;
        if (!after || after->rowsRead == rowsBefore) {
            break;
        }
    }
}

QCoro::Task<> StandaloneVaultController::setStandaloneSearch(QString query) {
    if (!loaded()) {
        co_return;
    }
    updateLoaded({.selectedItemId = std::nullopt, .searchQuery = query});
    const auto* now = loaded();
    // With the index the search covers every row already; without it, every page is read.
    if (now && !query.isEmpty() && now->hasMore && !m_index) {
        co_await loadAllItems();
    }
}

void StandaloneVaultController::setStandaloneTypeFilter(std::optional<CipherType> type) {
    updateLoaded({.selectedItemId = std::nullopt,
                  .typeFilter = type ? Update<CipherType>(*type) : Update<CipherType>(std::nullopt),
                  .folderFilter = std::nullopt});
}

void StandaloneVaultController::setStandaloneFolderFilter(std::optional<QString> folder) {
    updateLoaded({.selectedItemId = std::nullopt,
                  .typeFilter = std::nullopt,
                  .folderFilter = folder ? Update<QString>(*folder) : Update<QString>(std::nullopt)});
}

void StandaloneVaultController::selectStandaloneItem(std::optional<QString> id) {
    updateLoaded({.selectedItemId = id ? Update<QString>(*id) : Update<QString>(std::nullopt)});
}

QCoro::Task<> StandaloneVaultController::saveStandaloneItem(VaultItem item) {
    requireOpen();
    QPointer<StandaloneVaultController> guard(this);
    const bool isNew = item.id.isEmpty();
    VaultItem stored = std::move(item);
    stored.id = isNew ? newStandaloneItemId() : stored.id;
    stored.revisionDate = m_clock->now();
    stored.organizationId.reset();
    stored.collectionIds.clear();
    stored.attachments.clear();
    // The SSH key part is the item's own data (its private key): it is kept, never dropped.
    stored.deletedDate.reset();
    const QString id = stored.id;
    const bool isLogin = stored.type == CipherType::login;

    updateLoaded({.saving = true});
    auto db = m_db;
    auto keys = m_keys;
    std::optional<QString> failure;
    std::exception_ptr error;
    try {
        co_await db->upsertItemRow(stored, *keys);
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive(guard)) {
        if (error) {
            std::rethrow_exception(error);
        }
        co_return;
    }
    if (error) {
        updateLoaded({.saving = false});
        std::rethrow_exception(error);
    }
    const auto* now = loaded();
    if (!now) {
        co_return; // locked meanwhile: the row is written, the state stays locked
    }
    auto ref = std::make_shared<const VaultItem>(std::move(stored));
    QList<ItemRef> items;
    if (isNew) {
        items.reserve(now->items.size() + 1);
        items.push_back(ref);
        items.append(now->items);
    } else {
        items = now->items;
        for (auto& i : items) {
            if (i->id == id) {
                i = ref;
                break;
            }
        }
    }
    indexSaved(ref, isNew);
    updateLoaded({.items = std::move(items),
                  .totalCount = now->totalCount + (isNew ? 1 : 0),
                  .selectedItemId = id,
                  .saving = false,
                  .rowsRead = now->rowsRead + (isNew ? 1 : 0)});
    if (isLogin) {
        scheduleSummaryPublish();
        scheduleCacheRefresh();
    }
}

QCoro::Task<> StandaloneVaultController::deleteStandaloneItem(QString id) {
    requireOpen();
    const auto* l = loaded();
    QPointer<StandaloneVaultController> guard(this);
    bool wasLogin = false;
    for (const ItemRef& i : l->items) {
        if (i->id == id) {
            wasLogin = i->type == CipherType::login;
            break;
        }
    }
    auto db = m_db;
    co_await db->deleteItemRow(id);
    if (!alive(guard) || !loaded()) {
        co_return;
    }
    const auto* now = loaded();
    QList<ItemRef> items;
    items.reserve(now->items.size());
    bool held = false;
    for (const ItemRef& i : now->items) {
        if (i->id == id) {
            held = true;
        } else {
            items.push_back(i);
        }
    }
    indexDeleted(id);
    LoadedChanges c{.items = std::move(items)};
    if (held) {
        c.totalCount = now->totalCount - 1;
        c.rowsRead = std::max(0, now->rowsRead - 1);
    }
    if (now->selectedItemId == id) {
        c.selectedItemId = std::nullopt;
    }
    updateLoaded(c);
    if (wasLogin) {
        scheduleSummaryPublish();
        scheduleCacheRefresh();
    }
}

QCoro::Task<VaultFolder> StandaloneVaultController::createStandaloneFolder(QString name) {
    requireOpen();
    QPointer<StandaloneVaultController> guard(this);
    const VaultFolder folder{newStandaloneItemId(), name};
    auto db = m_db;
    auto keys = m_keys;
    co_await db->upsertFolderRow(folder, *keys);
    if (!alive(guard) || !loaded()) {
        co_return folder;
    }
    QList<VaultFolder> folders = loaded()->folders;
    folders.push_back(folder);
    updateLoaded({.folders = std::move(folders)});
    co_return folder;
}

void StandaloneVaultController::scheduleSummaryPublish() {
    if (!m_summaryTimer) {
        m_summaryTimer = m_timers->createTimer([this] { fireAndForget(publishLoginSummaries(), kTag); });
    }
    m_summaryTimer->start(kDebounceMs);
}

void StandaloneVaultController::scheduleCacheRefresh() {
    if (!m_cacheTimer) {
        m_cacheTimer = m_timers->createTimer([this] { fireAndForget(refreshLoginCaches(), kTag); });
    }
    m_cacheTimer->start(kDebounceMs);
}

// ---- work on workers ----

namespace {

// The thread pool's default is 0: the fill gives way to the work that shows things and to the
// login jobs.
constexpr int kIndexPriority = -1;
constexpr int kLoginJobPriority = 0;

// The pages and folders the list shows decrypt on threads of their own: on the shared pool a
// page read while the fill runs would wait behind its parts. Never freed: jobs may still end
// while the process exits, so the pool is drained then instead.
QThreadPool* g_shownPool = nullptr;
void drainShownPool() {
    if (g_shownPool) {
        g_shownPool->waitForDone();
    }
}
QThreadPool* shownPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(CipherDecryptor::parallelism());
        g_shownPool = p;
        qAddPostRoutine(drainShownPool);
        return p;
    }();
    return pool;
}

// What a worker makes of one stored row: the item, none when it does not decrypt or read.
struct ItemOfRow {
    DateTime now;
    std::optional<ItemRef> operator()(const StandaloneKeyStore& keys, const StoredItemRow& row) const {
        if (auto item = standaloneItemOfBlob(keys, row.blob, now)) {
            return std::make_shared<const VaultItem>(std::move(*item));
        }
        return std::nullopt;
    }
};

struct FolderOfRow {
    std::optional<VaultFolder> operator()(const StandaloneKeyStore& keys, const StoredItemRow& row) const {
        return standaloneFolderOfBlob(keys, row.blob);
    }
};

template <typename Decode>
using DecodedOf =
    typename std::invoke_result_t<Decode, const StandaloneKeyStore&, const StoredItemRow&>::value_type;

// The readable rows[start, end) folded into one part, on a worker with its own copy of the
// keys, wiped when it ends; the fold of nothing when a lock wiped the keys before it began.
// The job's stack and cipher contexts are wiped as it ends (ThreadCryptoScope), so what the
// decryption left in the worker's frames goes with them. A plain function: g++ 12 mishandles
// lambdas with moving captures inside a coroutine.
template <typename Decode, typename Fold,
          typename Part = std::invoke_result_t<Fold, std::vector<DecodedOf<Decode>>>>
QFuture<Part> startDecryptPart(std::shared_ptr<const SharedWorkerKeys> keys,
                               std::shared_ptr<const StoredItemRows> rows, std::size_t start, std::size_t end,
                               QThreadPool* pool, int priority, Decode decode, Fold fold) {
    auto job = [keys = std::move(keys), rows = std::move(rows), start, end, decode, fold]() -> Part {
        const crypto::ThreadCryptoScope cryptoScope;
        std::vector<DecodedOf<Decode>> decoded;
        std::optional<WorkerKeySnapshot> copy = keys->copy();
        if (copy) {
            StandaloneKeyStore local;
            local.install(copy->encKey.clone(), copy->macKey.clone());
            copy->wipe();
            decoded.reserve(end - start);
            for (std::size_t i = start; i < end; ++i) {
                if (auto one = decode(local, rows->rows[i])) {
                    decoded.push_back(std::move(*one));
                }
            }
            local.wipe();
        }
        return fold(std::move(decoded));
    };
    return QtConcurrent::task(std::move(job)).onThreadPool(*pool).withPriority(priority).spawn();
}

// The rows decrypted on every core at once, one part per core, in the rows' order. The UI
// thread only waits: a lock meanwhile wipes the keys, and the parts not yet begun decrypt
// nothing.
template <typename Decode, typename Fold,
          typename Part = std::invoke_result_t<Fold, std::vector<DecodedOf<Decode>>>>
QCoro::Task<std::vector<Part>> decryptOnWorkers(std::shared_ptr<const SharedWorkerKeys> keys,
                                                std::shared_ptr<const StoredItemRows> rows, QThreadPool* pool,
                                                int priority, Decode decode, Fold fold) {
    const auto parallelism = static_cast<std::size_t>(CipherDecryptor::parallelism());
    const std::size_t count = rows->rows.size();
    const std::size_t step = std::max<std::size_t>(1, (count + parallelism - 1) / parallelism);
    std::vector<QFuture<Part>> jobs;
    for (std::size_t start = 0; start < count; start += step) {
        jobs.push_back(
            startDecryptPart(keys, rows, start, std::min(count, start + step), pool, priority, decode, fold));
    }
    rows.reset();
    keys.reset();
    std::vector<Part> parts;
    parts.reserve(jobs.size());
    for (auto& job : jobs) {
        Part part = co_await job;
        parts.push_back(std::move(part));
    }
    co_return parts;
}

template <typename T> std::vector<T> asDecoded(std::vector<T> decoded) {
    return decoded;
}

// The rows decrypted on workers under `keys` (none while locked), which are wiped once every
// part is in, the parts joined in the rows' order.
template <typename Decode, typename Fold,
          typename Part = std::invoke_result_t<Fold, std::vector<DecodedOf<Decode>>>,
          typename T = typename Part::value_type>
QCoro::Task<QList<T>> decryptJoined(std::shared_ptr<SharedWorkerKeys> keys,
                                    std::shared_ptr<const StoredItemRows> rows, QThreadPool* pool,
                                    int priority, Decode decode, Fold fold) {
    QList<T> joined;
    if (!keys) {
        co_return joined;
    }
    const std::vector<Part> parts =
        co_await decryptOnWorkers(keys, std::move(rows), pool, priority, decode, fold);
    keys->wipe();
    for (const Part& part : parts) {
        joined.append(QList<T>(part.begin(), part.end()));
    }
    co_return joined;
}

StandaloneIndexPartPtr indexPartOf(std::vector<ItemRef> items) {
    return StandaloneIndexPart::of(std::move(items));
}

QList<LoginSummary> summariesOf(std::vector<ItemRef> items) {
    QList<LoginSummary> out;
    for (const ItemRef& item : items) {
        if (loginHasPassword(*item)) {
            out.push_back(loginSummaryOf(*item));
        }
    }
    return out;
}

} // namespace

std::shared_ptr<SharedWorkerKeys> StandaloneVaultController::workerKeys() {
    if (!m_keys->encryptionKey() || !m_keys->macKey()) {
        return nullptr;
    }
    WorkerKeySnapshot snapshot;
    snapshot.encKey = m_keys->encryptionKey()->clone();
    snapshot.macKey = m_keys->macKey()->clone();
    auto keys = std::make_shared<SharedWorkerKeys>(std::move(snapshot));
    std::erase_if(m_jobKeys, [](const std::weak_ptr<SharedWorkerKeys>& k) { return k.expired(); });
    m_jobKeys.push_back(keys);
    return keys;
}

// Both jobs decrypt on workers: the summaries' 1,000 rows decrypted on the UI thread held it
// for a quarter of a second after each unlock of a large vault.
QCoro::Task<QList<LoginSummary>> StandaloneVaultController::readLoginSummaries(int limit) {
    auto keys = workerKeys();
    if (!keys) {
        co_return {};
    }
    auto db = m_db;
    const DateTime now = m_clock->now();
    auto rows =
        std::make_shared<const StoredItemRows>(co_await db->readItemPageRows(limit, 0, {CipherType::login}));
    co_return co_await decryptJoined(std::move(keys), std::move(rows), QThreadPool::globalInstance(),
                                     kLoginJobPriority, ItemOfRow{now}, summariesOf);
}

QCoro::Task<StandaloneVaultController::ShownPage> StandaloneVaultController::readShownPage(int offset) {
    auto db = m_db;
    const DateTime now = m_clock->now();
    auto rows = std::make_shared<const StoredItemRows>(co_await db->readItemPageRows(kPageSize, offset));
    ShownPage page;
    page.rowsRead = rows->read;
    // Keys taken after the read: a lock while it ran leaves none to copy.
    page.items = co_await decryptJoined(workerKeys(), std::move(rows), shownPool(), 0, ItemOfRow{now},
                                        asDecoded<ItemRef>);
    co_return page;
}

QCoro::Task<QList<VaultFolder>> StandaloneVaultController::readShownFolders() {
    auto db = m_db;
    auto rows = std::make_shared<const StoredItemRows>(co_await db->readFolderRows());
    co_return co_await decryptJoined(workerKeys(), std::move(rows), shownPool(), 0, FolderOfRow{},
                                     asDecoded<VaultFolder>);
}

QCoro::Task<> StandaloneVaultController::publishLoginSummaries() {
    QPointer<StandaloneVaultController> guard(this);
    const std::uint64_t generation = m_generation;
    auto hooks = m_hooks;
    try {
        QList<LoginSummary> summaries = co_await readLoginSummaries(kSummaryLimit);
        // A lock meanwhile cleared the hooks: they get nothing of the vault it closed.
        if (!alive(guard) || generation != guard->m_generation) {
            co_return;
        }
        co_await hooks->publishLogins(std::move(summaries));
    } catch (const std::exception&) {
        // the job ignores every failure
    }
}

QCoro::Task<> StandaloneVaultController::refreshLoginCaches() {
    const PlatformCredentialCaches caches = m_caches;
    try {
        (void)co_await readLoginSummaries(kCacheLimit);
        co_await caches.clearBoth();
    } catch (const std::exception&) {
        // the job ignores every failure
    }
}

// ---- search index ----

void StandaloneVaultController::stopIndexing() {
    ++m_indexRun;
    m_indexing = false;
    if (m_indexKeys) {
        m_indexKeys->wipe(); // the parts not yet begun decrypt nothing
        m_indexKeys.reset();
    }
    m_indexDropped.clear();
}

StandaloneIndexPartPtr StandaloneVaultController::givingWay(StandaloneIndexPartPtr part) {
    if (m_indexDropped.isEmpty()) {
        return part;
    }
    std::vector<ItemRef> kept;
    kept.reserve(part->items.size());
    for (const ItemRef& item : part->items) {
        // Each row is read once, so an id is dropped at most once.
        if (!m_indexDropped.remove(item->id)) {
            kept.push_back(item);
        }
    }
    return kept.size() == part->items.size() ? part : StandaloneIndexPart::of(std::move(kept));
}

void StandaloneVaultController::indexSaved(const ItemRef& item, bool isNew) {
    if (!m_index) {
        return;
    }
    if (!isNew && m_index->find(item->id)) {
        m_index = std::make_shared<const StandaloneSearchIndex>(m_index->withReplaced(item));
        return;
    }
    // A saved row moves to the front of the table, where the fill has read already: it is
    // listed first, and left out should the fill still come to it.
    m_index = std::make_shared<const StandaloneSearchIndex>(m_index->withFirst(item));
    if (m_indexing) {
        m_indexDropped.insert(item->id);
    }
}

void StandaloneVaultController::indexDeleted(const QString& id) {
    if (!m_index) {
        return;
    }
    m_index = std::make_shared<const StandaloneSearchIndex>(m_index->withRemoved(id));
    if (m_indexing) {
        m_indexDropped.insert(id);
    }
}

QCoro::Task<> StandaloneVaultController::fillSearchIndex(std::uint64_t run) {
    QPointer<StandaloneVaultController> guard(this);
    // A lock, another load, or the controller gone ends the fill without touching anything.
    const auto current = [&guard, run] {
        return alive(guard) && guard->m_indexRun == run && guard->loaded();
    };
    auto keys = workerKeys();
    if (!keys) {
        co_return;
    }
    m_indexKeys = keys;
    auto db = m_db;
    const DateTime now = m_clock->now();
    const int limit = std::max(1, m_indexRunRows);
    std::optional<StoredRowCursor> after;
    try {
        for (;;) {
            StoredItemRows read = co_await db->readItemRows(after, limit);
            if (!current()) {
                co_return;
            }
            const bool last = read.read < limit || !read.after;
            after = read.after;
            std::vector<StandaloneIndexPartPtr> parts = co_await decryptOnWorkers(
                keys, std::make_shared<const StoredItemRows>(std::move(read)), QThreadPool::globalInstance(),
                kIndexPriority, ItemOfRow{now}, indexPartOf);
            if (!current()) {
                co_return;
            }
            for (auto& part : parts) {
                part = givingWay(std::move(part));
            }
            m_index = std::make_shared<const StandaloneSearchIndex>(m_index->withAppended(parts));
            parts.clear();
            if (last) {
                break;
            }
            // A search under way shows what was found so far, at most every 100 ms.
            const auto* shown = loaded();
            if (!shown->searchQuery.isEmpty() &&
                m_clock->monotonicMs() - m_indexPublished >= VaultNotifier::kDecryptPublishIntervalMs) {
                m_indexPublished = m_clock->monotonicMs();
                updateLoaded({});
            }
        }
    } catch (const std::exception& e) {
        if (!current()) {
            co_return;
        }
        // Without a whole index the search reads every page, as it did before there was one.
        logLine(kTag, QStringLiteral("search index stopped: ") + errorText(e));
        stopIndexing();
        m_index.reset();
        updateLoaded({});
        if (!loaded()->searchQuery.isEmpty()) {
            fireAndForget(loadAllItems(), kTag);
        }
        co_return;
    }
    stopIndexing();
    updateLoaded({});
}

void StandaloneVaultController::lockStandaloneVault() {
    m_summaryTimer.reset();
    m_cacheTimer.reset();
    ++m_generation;
    stopIndexing();
    for (const auto& held : m_jobKeys) {
        if (const auto keys = held.lock()) {
            keys->wipe(); // the login jobs' parts not yet begun decrypt nothing
        }
    }
    m_jobKeys.clear();
    // A large vault's items and index are freed on a worker once the screens let go of them:
    // freeing them here would stall the screen that the lock replaces.
    using Held = std::pair<QList<ItemRef>, std::shared_ptr<const StandaloneSearchIndex>>;
    std::shared_ptr<Held> held;
    if (const auto* l = loaded()) {
        held = std::make_shared<Held>(l->items, l->searchIndex);
    }
    m_index.reset();
    wipeStandaloneKeys(*m_keys);
    fireAndForget(SecureFileDeleter::cleanTempDir(), kTag);
    fireAndForget(m_hooks->clearLogins(), kTag);
    fireAndForget(m_caches.first->clear(), kTag);
    fireAndForget(m_caches.second->clear(), kTag);
    if (m_holders) {
        m_holders->letGo(HeldVault::standalone);
    }
    setState(StandaloneVaultLocked{});
    if (held) {
        releaseFreedMemorySoon(std::move(held));
    }
}

// ---- unlock notifier ----

StandaloneUnlockNotifier::StandaloneUnlockNotifier(std::shared_ptr<const SessionSecrets> storage,
                                                   std::shared_ptr<const UiPreferences> preferences,
                                                   std::shared_ptr<StandaloneKeyStore> keys,
                                                   std::shared_ptr<StandaloneVaultController> controller)
    : m_storage(std::move(storage)), m_preferences(std::move(preferences)), m_keys(std::move(keys)),
      m_controller(std::move(controller)) {}

void StandaloneUnlockNotifier::setState(StandaloneUnlockState s) {
    m_state = std::move(s);
    emit changed();
}

void StandaloneUnlockNotifier::resetStandaloneUnlock() {
    if (std::holds_alternative<StandaloneUnlockFailed>(m_state)) {
        setState(StandaloneUnlockIdle{});
    }
}

void StandaloneUnlockNotifier::finish(const std::optional<Failure>& failure) {
    if (failure) {
        setState(StandaloneUnlockFailed{*failure});
    } else {
        setState(StandaloneUnlockDone{});
    }
}

QCoro::Task<> StandaloneUnlockNotifier::runStep(QCoro::Task<std::optional<Failure>> step) {
    QPointer<StandaloneUnlockNotifier> guard(this);
    std::optional<Failure> failure;
    try {
        failure = co_await std::move(step);
    } catch (...) {
        failure = currentFailure();
    }
    if (alive(guard)) {
        finish(failure);
    }
}

namespace {

// Whether a lock came since the unlock or creation began (the controller's lock generation
// moved on); the step then ends with the vault locked.
class LockWatch {
public:
    explicit LockWatch(std::shared_ptr<StandaloneVaultController> controller)
        : m_controller(std::move(controller)), m_generation(m_controller->lockGeneration()) {}
    bool overtaken() const { return m_controller->lockGeneration() != m_generation; }
    static Failure failure() {
        return {QStringLiteral("vault_locked"), QStringLiteral("locked while unlocking")};
    }

private:
    std::shared_ptr<StandaloneVaultController> m_controller;
    std::uint64_t m_generation;
};

// The keys are derived aside and go into the vault's key store only when no lock came
// meanwhile, with no await between that check and the install, so a lock is never undone by
// keys arriving after it. The aside copy is wiped when it goes.
bool installUnlessLocked(const LockWatch& watch, StandaloneKeyStore& derived, StandaloneKeyStore& keys) {
    if (watch.overtaken() || !derived.encryptionKey() || !derived.macKey()) {
        return false;
    }
    keys.install(derived.encryptionKey()->clone(), derived.macKey()->clone());
    derived.wipe();
    return true;
}

QCoro::Task<std::optional<Failure>> unlockStep(std::shared_ptr<const SessionSecrets> storage,
                                               std::shared_ptr<StandaloneKeyStore> keys,
                                               std::shared_ptr<StandaloneVaultController> controller,
                                               QString password) {
    const LockWatch watch(controller);
    // A failed read must not look like "no vault": the create screen would then replace
    // the salt and make the whole vault unreadable.
    const auto salt = co_await storage->readStandaloneSaltOrFail();
    const auto verifier = co_await storage->readStandaloneVerifierOrFail();
    if (watch.overtaken()) {
        co_return LockWatch::failure();
    }
    if (!salt || !verifier) {
        co_return Failure{QStringLiteral("standalone_vault_not_found"), {}};
    }
    StandaloneKeyStore derived;
    co_await deriveStandaloneKeys(derived, password, *salt);
    const QString computed = co_await computeStandaloneVerifier(derived);
    if (watch.overtaken()) {
        co_return LockWatch::failure();
    }
    if (computed != *verifier) {
        co_return Failure{QStringLiteral("wrong_password"), {}};
    }
    if (!installUnlessLocked(watch, derived, *keys)) {
        co_return LockWatch::failure();
    }
    co_await controller->loadStandaloneVault();
    if (watch.overtaken()) {
        co_return LockWatch::failure(); // the lock wiped the keys; the load published nothing
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Failure>> createStep(std::shared_ptr<const SessionSecrets> storage,
                                               std::shared_ptr<const UiPreferences> preferences,
                                               std::shared_ptr<StandaloneKeyStore> keys,
                                               std::shared_ptr<StandaloneVaultController> controller,
                                               QString password) {
    const LockWatch watch(controller);
    const QString salt = newStandaloneSalt();
    StandaloneKeyStore derived;
    co_await deriveStandaloneKeys(derived, password, salt);
    const QString verifier = co_await computeStandaloneVerifier(derived);
    // A salt or verifier that did not reach the store would leave a vault that can never be
    // unlocked again: stop here instead (the derived keys were never installed).
    co_await storage->writeStandaloneSaltOrFail(salt);
    co_await storage->writeStandaloneVerifierOrFail(verifier);
    co_await writeVaultModeChecked(preferences, QStringLiteral("standalone"));
    // Locked meanwhile: the vault exists and stays locked until its password is given again.
    if (!installUnlessLocked(watch, derived, *keys)) {
        co_return LockWatch::failure();
    }
    co_await controller->loadStandaloneVault();
    if (watch.overtaken()) {
        co_return LockWatch::failure();
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<> StandaloneUnlockNotifier::unlockStandaloneVault(QString password) {
    setState(StandaloneUnlockBusy{});
    co_await runStep(unlockStep(m_storage, m_keys, m_controller, std::move(password)));
}

QCoro::Task<> StandaloneUnlockNotifier::createStandaloneVault(QString password) {
    setState(StandaloneUnlockBusy{});
    co_await runStep(createStep(m_storage, m_preferences, m_keys, m_controller, std::move(password)));
}

// ---- providers ----

const Provider<StandaloneVaultController> StandaloneVaultControllerProvider{
    "StandaloneVaultControllerProvider", [](ProviderContainer& c) {
        auto controller = std::make_shared<StandaloneVaultController>(
            c.read(StandaloneVaultDbProvider), c.read(StandaloneKeyStoreProvider), c.read(clockProvider),
            c.read(timerFactoryProvider), c.read(platformCredentialHooksProvider),
            PlatformCredentialCaches::of(c));
        controller->setPlaintextHolders(c.read(plaintextHoldersProvider));
        return controller;
    }};

const Provider<StandaloneUnlockNotifier> StandaloneUnlockNotifierProvider{
    "StandaloneUnlockNotifierProvider", [](ProviderContainer& c) {
        const auto storage = c.read(SecureStorageProvider);
        return std::make_shared<StandaloneUnlockNotifier>(
            storage, storage, c.read(StandaloneKeyStoreProvider), c.read(StandaloneVaultControllerProvider));
    }};

} // namespace kelvory
