#include "session/standalone/standalone_vault_controller.h"

#include "session/vault_mode.h"

#include "core/secure_file_deleter.h"
#include "platform/memory_release.h"
#include "session/plaintext_holders.h"
#include "session/standalone/standalone_row_decryption.h"
#include "session/vault/cipher_decryptor.h"
#include "session/vault/vault_notifier.h"

#include "platform/app_error.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"

#include <QSet>
#include <QThreadPool>

#include <algorithm>

namespace kelvory {

using namespace standalone_rows;

namespace {
const QString kTag = QStringLiteral("StandaloneVault");
constexpr int kDebounceMs = 500;
constexpr int kSummaryLimit = 1000;
constexpr int kCacheLimit = 200;

// The thread pool's default is 0: the fill gives way to the work that shows things and to the
// login jobs.
constexpr int kIndexPriority = -1;
constexpr int kLoginJobPriority = 0;

} // namespace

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
    const Steps step(this);
    const std::uint64_t generation = m_generation;
    // A lock at any step ends the load: nothing more is read or written under keys it wiped,
    // and the vault stays locked.
    const auto locked = [this, generation] { return generation != m_generation; };
    setState(StandaloneVaultLoading{});
    stopIndexing();
    m_index.reset();
    auto db = m_db;
    auto keys = m_keys;
    try {
        QList<VaultFolder> folders = co_await step(readShownFolders());
        if (locked()) {
            co_return;
        }
        const bool complete = co_await step(db->isMetadataComplete());
        if (locked()) {
            co_return;
        }
        if (!complete) {
            co_await step(db->backfillItemMetadata(*keys));
            if (locked()) {
                co_return;
            }
        }
        const int total = co_await step(db->countItems());
        if (locked()) {
            co_return;
        }
        ShownPage page = co_await step(readShownPage(0));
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
            runFor(this, fillSearchIndex(m_indexRun), kTag);
        }
    } catch (const std::exception& e) {
        if (!locked()) {
            logLine(kTag, QStringLiteral("load failed: ") + errorText(e));
            setState(StandaloneVaultError{failureOf(e)});
        }
        co_return;
    }
    runFor(this, publishLoginSummaries(), kTag);
    runFor(this, refreshLoginCaches(), kTag);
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
    const Steps step(this);
    const std::uint64_t generation = m_generation;
    const int offset = l->rowsRead;
    updateLoaded({.loadingMore = true});
    std::optional<ShownPage> page;
    try {
        page = co_await step(readShownPage(offset));
    } catch (const std::exception&) {
        page.reset(); // paging failures only clear the flag
    }
    if (generation != m_generation || !loaded()) {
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
    const Steps step(this);
    for (;;) {
        const auto* before = loaded();
        if (!before || !before->hasMore) {
            break;
        }
        const int rowsBefore = before->rowsRead;
        co_await step(loadMoreItems());
        const auto* after = loaded();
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
    const bool isNew = item.id.isEmpty();
    VaultItem stored = std::move(item);
    stored.id = isNew ? newStandaloneItemId() : stored.id;
    stored.revisionDate = m_clock->now();
    stored.organizationId.reset();
    stored.collectionIds.clear();
    stored.attachments.clear();
    // The SSH key part is the item's own data (its private key): it is kept, never dropped.
    stored.deletedDate.reset();

    updateLoaded({.saving = true});
    auto db = m_db;
    auto keys = m_keys;
    // The caller learns how the write ended also when the controller went meanwhile: the write
    // is awaited without a step, and the controller's part of its end runs only while it is
    // there (a failed write takes the saving mark off).
    auto saving = atEnd(this, [this] { updateLoaded({.saving = false}); });
    const auto saved = boundTo(this, [this, &stored, isNew] { publishSaved(std::move(stored), isNew); });
    co_await db->upsertItemRow(stored, *keys);
    saving.dismiss();
    saved();
}

void StandaloneVaultController::publishSaved(VaultItem stored, bool isNew) {
    const auto* now = loaded();
    if (!now) {
        return; // locked meanwhile: the row is written, the state stays locked
    }
    const QString id = stored.id;
    const bool isLogin = stored.type == CipherType::login;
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
    const Steps step(this);
    bool wasLogin = false;
    for (const ItemRef& i : l->items) {
        if (i->id == id) {
            wasLogin = i->type == CipherType::login;
            break;
        }
    }
    auto db = m_db;
    co_await step(db->deleteItemRow(id));
    if (!loaded()) {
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
    const Steps step(this);
    const VaultFolder folder{newStandaloneItemId(), name};
    auto db = m_db;
    auto keys = m_keys;
    co_await step(db->upsertFolderRow(folder, *keys));
    if (!loaded()) {
        co_return folder;
    }
    QList<VaultFolder> folders = loaded()->folders;
    folders.push_back(folder);
    updateLoaded({.folders = std::move(folders)});
    co_return folder;
}

void StandaloneVaultController::scheduleSummaryPublish() {
    if (!m_summaryTimer) {
        m_summaryTimer = m_timers->createTimer([this] { runFor(this, publishLoginSummaries(), kTag); });
    }
    m_summaryTimer->start(kDebounceMs);
}

void StandaloneVaultController::scheduleCacheRefresh() {
    if (!m_cacheTimer) {
        m_cacheTimer = m_timers->createTimer([this] { runFor(this, refreshLoginCaches(), kTag); });
    }
    m_cacheTimer->start(kDebounceMs);
}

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
    const Steps step(this);
    const std::uint64_t generation = m_generation;
    auto hooks = m_hooks;
    try {
        QList<LoginSummary> summaries = co_await step(readLoginSummaries(kSummaryLimit));
        // A lock meanwhile cleared the hooks: they get nothing of the vault it closed.
        if (generation != m_generation) {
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
    const Steps step(this);
    // A lock, another load, or the controller gone ends the fill without touching anything.
    const auto current = [this, run] { return m_indexRun == run && loaded(); };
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
            StoredItemRows read = co_await step(db->readItemRows(after, limit));
            if (!current()) {
                co_return;
            }
            const bool last = read.read < limit || !read.after;
            after = read.after;
            std::vector<StandaloneIndexPartPtr> parts = co_await step(
                decryptOnWorkers(keys, std::make_shared<const StoredItemRows>(std::move(read)),
                                 QThreadPool::globalInstance(), kIndexPriority, ItemOfRow{now}, indexPartOf));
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
            runFor(this, loadAllItems(), kTag);
        }
        co_return;
    }
    stopIndexing();
    updateLoaded({});
    // The rows, plaintexts and parse trees the workers freed while they decrypted lie in holes
    // of their arenas, between the items kept: handed back, as the server vault's load does.
    releaseFreedMemorySoon();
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
    runFor(this, SecureFileDeleter::cleanTempDir(), kTag);
    runFor(this, m_hooks->clearLogins(), kTag);
    runFor(this, m_caches.first->clear(), kTag);
    runFor(this, m_caches.second->clear(), kTag);
    if (m_holders) {
        m_holders->letGo(HeldVault::standalone);
    }
    setState(StandaloneVaultLocked{});
    releaseLockedVaultMemory(std::move(held));
}

} // namespace kelvory
