#include "session/vault/vault_notifier.h"

#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/in_parts.h"
#include "platform/log.h"
#include "platform/memory_release.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/session_events.h"
#include "session/cache/local_database.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_profiles_notifier.h"
#include "session/vault_mode.h"

#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroSignal>

#include <bit>

namespace kelvory {

namespace {

Update<QString> updateOf(const std::optional<QString>& v) {
    return v ? Update<QString>(*v) : Update<QString>(std::nullopt);
}

QList<VaultItemSummary> replaceEntry(QList<VaultItemSummary> entries, const QString& id,
                                     const std::function<VaultItemSummary(const VaultItemSummary&)>& change) {
    for (auto& e : entries) {
        if (e.id == id) {
            e = change(e);
        }
    }
    return entries;
}

} // namespace

VaultNotifier::VaultNotifier(std::shared_ptr<VaultRepo> repo, std::shared_ptr<LocalDatabase> database,
                             std::shared_ptr<VaultProfilesNotifier> profiles,
                             std::shared_ptr<PlatformCredentialHooks> hooks, PlatformCredentialCaches caches,
                             std::shared_ptr<Crypto> crypto, SignOut signOut, std::shared_ptr<Clock> clock,
                             QObject* parent)
    : QObject(parent), m_repo(std::move(repo)), m_database(std::move(database)),
      m_profiles(std::move(profiles)), m_hooks(std::move(hooks)), m_caches(std::move(caches)),
      m_crypto(std::move(crypto)), m_signOut(std::move(signOut)), m_clock(std::move(clock)) {
    if (m_profiles) {
        connect(m_profiles.get(), &VaultProfilesNotifier::activeProfileChanged, this,
                &VaultNotifier::onActiveProfileChanged);
    }
}

LoadedStatePtr VaultNotifier::currentLoadedState() const {
    const auto* loaded = std::get_if<LoadedStatePtr>(&m_state);
    return loaded ? *loaded : nullptr;
}

void VaultNotifier::publish(VaultState next, const KnownItemChange* known) {
    const bool stillLoaded = std::holds_alternative<LoadedStatePtr>(next);
    VaultState before = std::exchange(m_state, std::move(next));
    announce(before, m_state, known);
    emit changed();
    // The screens have moved on to the new state. What the replaced one alone holds (the map
    // nodes and keys a fill's publication replaced, or the whole of an earlier load) is freed
    // on a worker: at 50,000 items that took tens of milliseconds here. A lock frees its state
    // itself, then trims (clearVaultOnLock).
    if (auto* old = std::get_if<LoadedStatePtr>(&before); old && stillLoaded) {
        releaseOnWorker(std::move(*old));
    }
}

namespace {

bool sameSummary(const VaultItemSummary& a, const VaultItemSummary& b) {
    return a.id == b.id && a.type == b.type && a.name == b.name && a.folderId == b.folderId &&
           a.organizationId == b.organizationId && a.collectionIds == b.collectionIds &&
           a.favorite == b.favorite && a.reprompt == b.reprompt && a.revisionDate == b.revisionDate &&
           a.deletedDate == b.deletedDate && a.firstUri == b.firstUri && a.hasPassword == b.hasPassword &&
           a.hasUsername == b.hasUsername && a.tags == b.tags;
}

QStringList idsOf(const QList<VaultItemSummary>& entries) {
    QStringList ids;
    ids.reserve(entries.size());
    for (const auto& e : entries) {
        ids << e.id;
    }
    return ids;
}

bool sameFilter(const VaultLoadedState& a, const VaultLoadedState& b) {
    return a.searchQuery == b.searchQuery && a.typeFilter == b.typeFilter &&
           a.folderFilter == b.folderFilter && a.collectionFilter == b.collectionFilter &&
           a.tagFilter == b.tagFilter && a.showTrash == b.showTrash;
}

} // namespace

void VaultNotifier::announce(const VaultState& before, const VaultState& after,
                             const KnownItemChange* known) {
    const auto* oldPtr = std::get_if<LoadedStatePtr>(&before);
    const auto* newPtr = std::get_if<LoadedStatePtr>(&after);
    const VaultLoadedState* older = oldPtr ? oldPtr->get() : nullptr;
    const VaultLoadedState* newer = newPtr ? newPtr->get() : nullptr;
    if (const auto* error = std::get_if<VaultErrorState>(&after)) {
        if (older) {
            emit entriesRemoved(idsOf(older->entries));
        }
        emit failed(error->failure.code);
        return;
    }
    if (!older || !newer) {
        if (older) {
            emit entriesRemoved(idsOf(older->entries));
        }
        if (newer) {
            emit entriesAdded(idsOf(newer->entries));
        }
        return;
    }
    if (older == newer) {
        return;
    }
    QStringList added;
    QStringList updated;
    QStringList removed;
    QSet<QString> seen; // the newer entries' ids, where the list changed
    // The list is shared between states until a change copies it: an untouched list costs
    // nothing here, which keeps a filter or selection change cheap at any vault size.
    if (!older->entries.isSharedWith(newer->entries)) {
        QHash<QString, const VaultItemSummary*> previous;
        previous.reserve(older->entries.size());
        for (const auto& e : older->entries) {
            previous.insert(e.id, &e);
        }
        for (const auto& e : newer->entries) {
            const auto it = previous.constFind(e.id);
            if (it == previous.constEnd()) {
                added << e.id;
            } else if (!sameSummary(**it, e)) {
                updated << e.id;
            }
            seen.insert(e.id);
        }
        for (const auto& e : older->entries) {
            if (!seen.contains(e.id)) {
                removed << e.id;
            }
        }
    }
    const QSet<QString> addedSet(added.begin(), added.end());
    QSet<QString> updatedSet(updated.begin(), updated.end());
    // Items decrypted or edited, and items dropped (a reload starts without them): either way
    // what the row shows beyond its summary changed.
    std::vector<QString> itemChanges;
    const bool knownChange =
        known && older->items.isSharedWith(known->from) && newer->items.isSharedWith(known->to);
    if (knownChange) {
        // A fill's publication: the keys it set are all that changed, and walking both maps
        // for them cost a large vault several milliseconds a publication.
        itemChanges = known->keys;
    } else {
        itemChanges = newer->items.keysChangedSince(older->items);
        const std::vector<QString> dropped = older->items.keysChangedSince(newer->items);
        itemChanges.insert(itemChanges.end(), dropped.begin(), dropped.end());
    }
    // Unchanged entries share their id set with the last state, so the background fill's
    // publications do not gather it again.
    const bool sameList = older->entries.isSharedWith(newer->entries);
    const QSet<QString>& listed = sameList ? newer->entryIds() : seen;
    if (knownChange && sameList) {
        // Nothing was added or updated by the list, and a publication's keys are its own, so
        // the set that keeps the ids unique is not needed: a fill's last publication can carry
        // a whole vault's keys, and gathering them in a set cost the UI thread tens of
        // milliseconds at 50,000 items. (An id the sync listed twice is announced twice, which
        // the screens take as one change.)
        updated.reserve(static_cast<qsizetype>(itemChanges.size()));
        for (const QString& id : itemChanges) {
            if (listed.contains(id)) {
                updated << id;
            }
        }
    } else {
        for (const QString& id : itemChanges) {
            if (listed.contains(id) && !addedSet.contains(id) && !updatedSet.contains(id)) {
                updatedSet.insert(id);
                updated << id;
            }
        }
    }
    if (!removed.isEmpty()) {
        emit entriesRemoved(removed);
    }
    if (!added.isEmpty()) {
        emit entriesAdded(added);
    }
    if (!updated.isEmpty()) {
        emit entriesUpdated(updated);
    }
    if (older->decryptProgress != newer->decryptProgress) {
        emit decryptionProgressChanged(newer->decryptProgress);
    }
    if (!sameFilter(*older, *newer)) {
        emit filterChanged();
    }
    if (older->selectedItemId != newer->selectedItemId || older->selectedIds != newer->selectedIds) {
        emit selectionChanged();
    }
    if (older->busyOperations != newer->busyOperations) {
        emit busyChanged(newer->busy);
    }
}

bool VaultNotifier::stillCurrent(const QPointer<VaultNotifier>& guard, quint64 generation) {
    // Reached through the guard only: the notifier may be gone when a continuation runs.
    return alive(guard) && guard->m_repo->generation() == generation;
}

namespace {

// Plain functions: g++ 12 mishandles lambdas built inside coroutines.
// A loaded vault's search keys are folded on the worker too, before its lists; a reload takes
// over what the state shown before it decrypted.
// The keys folded where the summaries were made serve, one per entry in their order.
QFuture<void> startKeysAndLists(std::shared_ptr<VaultLoadedState> state, LoadedStatePtr shown,
                                std::shared_ptr<std::vector<SearchKeyMap::Prepared>> made,
                                std::shared_ptr<const DecryptedMaps> decrypted) {
    return QtConcurrent::run([state, shown, made, decrypted] {
        const QList<VaultItemSummary>& entries = state->entries;
        if (made && made->size() == static_cast<std::size_t>(entries.size())) {
            state->searchKeys = SearchKeyMap::ofPrepared(std::move(*made));
            made->clear();
        } else if (decrypted && decrypted->keys.size() > 0) {
            state->searchKeys = decrypted->keys;
        } else {
            std::vector<std::pair<QString, SearchKey>> keys;
            keys.reserve(static_cast<std::size_t>(entries.size()));
            for (const VaultItemSummary& e : entries) {
                keys.emplace_back(e.id, SearchKey::of(e));
            }
            state->searchKeys = SearchKeyMap::ofAll(std::move(keys));
        }
        if (decrypted || shown) {
            if (decrypted) {
                // Decrypted with the entries: the state holds every item from the start.
                state->items = decrypted->items;
            } else {
                keepDecryptedItems(*state, *shown);
            }
            if (!state->entries.isEmpty()) {
                state->decryptProgress =
                    static_cast<double>(state->items.size()) / static_cast<double>(state->entries.size());
            }
        }
        state->deriveLists();
    });
}

} // namespace

QCoro::Task<> VaultNotifier::loadVault() {
    QPointer<VaultNotifier> guard(this);
    // Work begun before a lock must not bring the vault back after it: every step below checks
    // that no lock or sign-out came in between.
    const quint64 generation = m_repo->generation();
    // A reload keeps the vault on screen, so changes made meanwhile have a state to land in.
    if (const auto shown = currentLoadedState()) {
        publishLoaded(copyVaultLoaded(*shown, {.reloading = true}));
    } else {
        publish(VaultLoadingState{});
    }
    ++m_loadsRunning;
    LoadedStatePtr loaded;
    std::optional<Failure> failure;
    // The encrypted copy of the reply is written after the list is published.
    auto cacheWrite = m_repo->holdCacheWrite();
    // The changes asked for during the reload wait for its list to be published, so that
    // each lands in the state that list makes.
    std::shared_ptr<void> turn;
    try {
        SyncResult result = co_await m_repo->sync(true);
        turn = std::move(result.turn);
        if (alive(guard)) {
            auto state = std::make_shared<VaultLoadedState>();
            state->entries = result.entries;
            state->folders = result.folders;
            state->collections = result.collections;
            state->fromCache = result.fromCache;
            state->pendingWrites = result.pendingWrites;
            state->activeProfile = m_profiles ? m_profiles->activeProfile() : std::nullopt;
            state->rejectedWrites = result.rejectedWrites;
            state->reloading = m_loadsRunning > 1; // an overlapping load is still under way
            state->presetActiveOrder(result.activeOrder);
            // The sorted and filtered lists of a large vault are made on a worker, so the
            // published state hands the screens ready lists.
            QFuture<void> derived =
                startKeysAndLists(state, currentLoadedState(), result.entryKeys, result.decrypted);
            co_await derived;
            loaded = state;
        }
    } catch (...) {
        failure = currentFailure();
    }
    if (!alive(guard)) {
        co_return;
    }
    --m_loadsRunning;
    if (!stillCurrent(guard, generation)) {
        co_return;
    }
    if (failure) {
        publish(VaultErrorState{*failure});
        co_return;
    }
    publishLoaded(loaded);
    if (!loaded->rejectedWrites.isEmpty()) {
        emit writesRejected(loaded->rejectedWrites);
    }
    turn.reset();
    cacheWrite.reset();
    fireAndForget(decryptRemainingItems(loaded->entries, generation), QStringLiteral("Vault"));
}

QCoro::Task<> VaultNotifier::whenDecrypted() {
    QPointer<VaultNotifier> guard(this);
    while (alive(guard) && m_decryptionsRunning > 0) {
        co_await qCoro(this, &VaultNotifier::decryptionFinished);
    }
}

namespace {

// A fill's items set into the item and key maps of the state shown when they were handed over,
// on a worker: into a large vault's maps the inserts of one publication copy nodes all over
// both (the key map holds every entry from the start), which took the UI thread 10 to 60 ms
// a publication at 50,000 items. Only the two maps are read, never the state's derived lists.
struct InsertedHeld {
    ItemMap fromItems;
    SearchKeyMap fromKeys;
    ItemMap items;
    SearchKeyMap keys;
    std::vector<QString> ids; // the items', in the order they came
    double progress = 0;
    // The state shown when the insertion began, and its successor with the new maps, its lists
    // and search index made on the worker when a search is shown (or for the fill's last
    // state): published as it is while that state is still the one shown, so the search's
    // list follows the fill without a pass over the vault on the UI thread. Without a search
    // the index is left to the first keystroke, which keeps the fill's publications quick.
    std::weak_ptr<const VaultLoadedState> into;
    std::shared_ptr<VaultLoadedState> next;
    bool madeFrom(const LoadedStatePtr& shown) const { return next && shown && into.lock() == shown; }
};
using Inserted = std::shared_ptr<InsertedHeld>;

// Once published, the states hold what they share with the insertion's maps; the nodes only
// the maps it started from held go with them on a worker, never last on this thread (the
// insertion's future may keep its result for a while).
void releaseMapsOnWorker(InsertedHeld& inserted) {
    auto maps = std::make_shared<InsertedHeld>();
    maps->fromItems = std::exchange(inserted.fromItems, ItemMap());
    maps->fromKeys = std::exchange(inserted.fromKeys, SearchKeyMap());
    maps->items = std::exchange(inserted.items, ItemMap());
    maps->keys = std::exchange(inserted.keys, SearchKeyMap());
    maps->next = std::exchange(inserted.next, nullptr);
    releaseOnWorker(std::move(maps));
}

QFuture<Inserted> startInsertingHeld(const LoadedStatePtr& into, VaultRepo::DecryptedItems held,
                                     VaultRepo::SearchKeys heldKeys, double progress) {
    auto job = std::make_shared<InsertedHeld>();
    job->fromItems = into->items;
    job->fromKeys = into->searchKeys;
    job->progress = progress;
    job->into = into;
    // Copied here, where the shown state's lists are made: the copy carries those the new
    // maps cannot touch, and the worker makes the rest.
    job->next = copyVaultLoadedToChange(
        *into, {.items = into->items, .searchKeys = into->searchKeys, .decryptProgress = progress});
    auto items = std::make_shared<VaultRepo::DecryptedItems>(std::move(held));
    auto keys = std::make_shared<VaultRepo::SearchKeys>(std::move(heldKeys));
    return QtConcurrent::run([job, items, keys]() -> Inserted {
        job->ids.reserve(items->size());
        for (const auto& item : *items) {
            job->ids.push_back(item.key());
        }
        // The two maps share nothing: each goes in on a thread of its own.
        inParts(2, [&](std::size_t map) {
            if (map == 0) {
                job->items = job->fromItems.insertAll(std::move(*items));
            } else {
                job->keys = job->fromKeys.insertAll(std::move(*keys));
            }
        });
        job->next->items = job->items;
        job->next->searchKeys = job->keys;
        if (!job->next->searchQuery.isEmpty() || job->progress >= 1.0) {
            job->next->deriveLists();
        }
        return job;
    });
}

// What an insertion made goes into another state's maps: a change published meanwhile (an
// edit, an item opened) stays, and the items wait for the next publication, before the ones
// handed over since.
void heldAgain(const InsertedHeld& inserted, VaultRepo::DecryptedItems& held,
               VaultRepo::SearchKeys& heldKeys) {
    VaultRepo::DecryptedItems items;
    VaultRepo::SearchKeys keys;
    for (const QString& id : inserted.ids) {
        if (const VaultItem* item = inserted.items.find(id)) {
            items.push_back(ItemMap::prepare(id, *item));
        }
        if (const SearchKey* key = inserted.keys.find(id)) {
            keys.push_back(SearchKeyMap::prepare(id, *key));
        }
    }
    held.insert(held.begin(), items.begin(), items.end());
    heldKeys.insert(heldKeys.begin(), keys.begin(), keys.end());
}

} // namespace

struct VaultNotifier::HeldItems {
    VaultRepo::DecryptedItems items;
    VaultRepo::SearchKeys keys;
    std::optional<QFuture<Inserted>> inserting;
    std::int64_t lastPublished = 0;
    double progress = 0; // of the items handed over so far
    bool due = false;    // a publication came due while an insertion ran
    bool running = true; // batches still come; after the run its own last steps publish
};

void VaultNotifier::startPublishingHeld(const std::shared_ptr<HeldItems>& held, quint64 generation) {
    const LoadedStatePtr current = currentLoadedState();
    if (!current) {
        held->items.clear();
        held->keys.clear();
        return;
    }
    held->inserting =
        startInsertingHeld(current, std::move(held->items), std::move(held->keys), held->progress);
    held->items.clear();
    held->keys.clear();
    fireAndForget(publishWhenInserted(held, generation), QStringLiteral("Vault"));
}

QCoro::Task<> VaultNotifier::publishWhenInserted(std::weak_ptr<HeldItems> run, quint64 generation) {
    // The run holds its items for as long as it waits for them; this only publishes them as
    // soon as they are in, without keeping them.
    QPointer<VaultNotifier> guard(this);
    QFuture<Inserted> inserting;
    if (const auto held = run.lock(); held && held->inserting) {
        inserting = *held->inserting;
    } else {
        co_return;
    }
    co_await inserting;
    if (const auto held = run.lock(); held && alive(guard)) {
        publishInserted(held, generation);
    }
}

void VaultNotifier::publishInserted(const std::shared_ptr<HeldItems>& held, quint64 generation) {
    // Reached from the insertion's end or from the run's, whichever comes first.
    if (!held->inserting || !held->inserting->isFinished()) {
        return;
    }
    const Inserted inserted = held->inserting->result();
    held->inserting.reset();
    const LoadedStatePtr current = currentLoadedState();
    if (m_repo->generation() != generation || !current) {
        return;
    }
    if (!current->items.isSharedWith(inserted->fromItems) ||
        !current->searchKeys.isSharedWith(inserted->fromKeys)) {
        heldAgain(*inserted, held->items, held->keys);
        releaseMapsOnWorker(*inserted); // with the state made for them, never on this thread
    } else {
        const KnownItemChange known{inserted->fromItems, inserted->items, inserted->ids};
        // A change published meanwhile that kept the maps (a filter, a selection) is kept too:
        // its state gets the maps here, and its lists are made when they are read.
        publish(inserted->madeFrom(current)
                    ? LoadedStatePtr(inserted->next)
                    : copyVaultLoaded(*current, {.items = inserted->items,
                                                 .searchKeys = inserted->keys,
                                                 .decryptProgress = inserted->progress}),
                &known);
        releaseMapsOnWorker(*inserted);
    }
    // What came due meanwhile goes in at once, not only with the next batch.
    if (held->due && held->running && !held->items.empty()) {
        held->due = false;
        held->lastPublished = m_clock->monotonicMs();
        startPublishingHeld(held, generation);
    }
}

QCoro::Task<> VaultNotifier::decryptRemainingItems(QList<VaultItemSummary> entries, quint64 generation) {
    if (entries.isEmpty()) {
        co_return;
    }
    QPointer<VaultNotifier> guard(this);
    // Items a reload kept at their revision are not decrypted again.
    QStringList ids;
    {
        // Not held for the run: the load's first state, whose search keys the run replaces one
        // by one, would be freed whole at its end, on this thread.
        const LoadedStatePtr start = currentLoadedState();
        // A first load mostly brings every item with its list.
        const bool whole = start && start->items.size() == static_cast<std::size_t>(entries.size());
        if (!whole) {
            ids.reserve(entries.size());
            for (const auto& e : std::as_const(entries)) {
                if (!start || !start->items.contains(e.id)) {
                    ids << e.id;
                }
            }
        }
    }
    const auto total = static_cast<double>(entries.size());
    qsizetype done = entries.size() - ids.size();
    ++m_decryptionsRunning;
    bool finished = false;
    // Items decrypted but not published yet. Publications come at a bounded rate, not one per
    // batch: a large vault would otherwise send hundreds of states, each one a round of work
    // for every screen that follows them. The items come made into the map's storage and are
    // linked into the maps on a worker, so a large vault's items are never copied on this
    // thread, and its maps' nodes neither.
    const auto held = std::make_shared<HeldItems>();
    held->lastPublished = m_clock->monotonicMs();
    // The current state with the held items moved into it here, or nothing when no vault is
    // shown: after a failed run, and when a change came in while the last items went in.
    const auto withHeld = [this, &held, &done, total](std::optional<double> progress) -> LoadedStatePtr {
        const LoadedStatePtr current = currentLoadedState();
        if (!current) {
            return nullptr;
        }
        ItemMap items = current->items.insertAll(std::move(held->items));
        SearchKeyMap keys = current->searchKeys.insertAll(std::move(held->keys));
        held->items.clear();
        held->keys.clear();
        return copyVaultLoaded(*current,
                               {.items = std::move(items),
                                .searchKeys = std::move(keys),
                                .decryptProgress = progress.value_or(static_cast<double>(done) / total)});
    };
    const auto publishHeld = [this, &withHeld, &held](std::optional<double> progress) {
        LoadedStatePtr next = withHeld(progress);
        held->items.clear();
        held->keys.clear();
        if (next) {
            held->lastPublished = m_clock->monotonicMs();
            publishLoaded(std::move(next));
        }
    };
    try {
        // A named callback: g++ 12 destroys a lambda temporary inside a co_await twice.
        std::function<void(VaultRepo::DecryptedItems, VaultRepo::SearchKeys)> onBatch =
            [this, guard, &done, &held, total, generation](VaultRepo::DecryptedItems batch,
                                                           VaultRepo::SearchKeys keys) {
                done += static_cast<qsizetype>(batch.size());
                if (!stillCurrent(guard, generation)) {
                    return;
                }
                std::move(batch.begin(), batch.end(), std::back_inserter(held->items));
                std::move(keys.begin(), keys.end(), std::back_inserter(held->keys));
                held->progress = static_cast<double>(done) / total;
                // The last batch goes out with the run's last state, below.
                if (static_cast<double>(done) >= total ||
                    m_clock->monotonicMs() - held->lastPublished < kDecryptPublishIntervalMs) {
                    return;
                }
                if (held->inserting) {
                    held->due = true; // published as soon as the insertion under way is
                    return;
                }
                held->lastPublished = m_clock->monotonicMs();
                startPublishingHeld(held, generation);
            };
        co_await m_repo->decryptAllInBackground(ids, onBatch);
        finished = true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Vault"), QStringLiteral("background decryption stopped: ") + errorText(e));
    }
    held->running = false;
    if (!alive(guard)) {
        co_return;
    }
    if (held->inserting) {
        // The insertion under way is published (or given back) before anything after it.
        QFuture<Inserted> inserting = *held->inserting;
        co_await inserting;
        if (!alive(guard)) {
            co_return;
        }
        publishInserted(held, generation);
    }
    if (!finished && !held->items.empty() && stillCurrent(guard, generation)) {
        publishHeld(std::nullopt); // what was decrypted before the run stopped
    }
    // The run's last state is always published, and its progress reads whole even where an
    // item could not be decrypted: the run is over.
    if (finished && stillCurrent(guard, generation)) {
        if (LoadedStatePtr current = currentLoadedState();
            current && (!held->items.empty() || current->decryptProgress != 1.0)) {
            // The last items go into the maps on a worker, and the whole vault's lists and
            // search index are made there before the last state goes out, so the first
            // keystroke after the load finds them ready.
            QFuture<Inserted> inserting =
                startInsertingHeld(current, std::move(held->items), std::move(held->keys), 1.0);
            held->items.clear();
            held->keys.clear();
            const Inserted inserted = co_await inserting;
            if (!alive(guard)) {
                co_return;
            }
            LoadedStatePtr last;
            if (stillCurrent(guard, generation) && currentLoadedState() == current) {
                last = inserted->next;
            }
            if (stillCurrent(guard, generation)) {
                if (last && currentLoadedState() == current) {
                    const KnownItemChange known{inserted->fromItems, inserted->items, inserted->ids};
                    publish(VaultState(last), &known);
                    releaseMapsOnWorker(*inserted);
                } else {
                    // A change published meanwhile stays: the items go into its state.
                    heldAgain(*inserted, held->items, held->keys);
                    releaseMapsOnWorker(*inserted);
                    publishHeld(1.0);
                }
            }
            // The state this one replaced, or the one left unpublished with its whole index,
            // may be held here last: freed on a worker too.
            releaseOnWorker(std::move(current));
            releaseOnWorker(std::move(last));
        }
    }
    if (!alive(guard)) {
        co_return;
    }
    if (finished && stillCurrent(guard, generation)) {
        if (const LoadedStatePtr current = currentLoadedState()) {
            publishCredentialSummaries(current, generation);
        }
    }
    if (--m_decryptionsRunning == 0) {
        emit decryptionFinished();
    }
}

namespace {

// The login summaries of a whole vault, built on a worker: the item map is immutable and may
// be read from any thread, and a large vault's summaries would stall the UI.
QFuture<std::shared_ptr<QList<LoginSummary>>> startLoginSummaries(ItemMap items) {
    return QtConcurrent::run([items = std::move(items)] {
        auto logins = std::make_shared<QList<LoginSummary>>();
        for (const auto& item : items.values()) {
            if (item.type == CipherType::login && loginHasPassword(item)) {
                logins->append(loginSummaryOf(item));
            }
        }
        return logins;
    });
}

} // namespace

void VaultNotifier::publishCredentialSummaries(const LoadedStatePtr& state, quint64 generation) {
    fireAndForget(publishLogins(state->items, generation), QStringLiteral("Vault"));
}

QCoro::Task<> VaultNotifier::publishLogins(ItemMap items, quint64 generation) {
    QPointer<VaultNotifier> guard(this);
    QFuture<std::shared_ptr<QList<LoginSummary>>> future = startLoginSummaries(std::move(items));
    std::shared_ptr<QList<LoginSummary>> logins = co_await future;
    // After a lock the passwords are handed to no one.
    if (stillCurrent(guard, generation)) {
        fireAndForget(m_hooks->publishLogins(*logins), QStringLiteral("Vault"));
        fireAndForget(m_caches.clearBoth(), QStringLiteral("Vault"));
    }
    // A whole vault's logins: freed on a worker, not on this thread.
    releaseOnWorker(std::move(logins));
}

void VaultNotifier::forgetCredentials() {
    fireAndForget(m_hooks->clearLogins(), QStringLiteral("Vault"));
    fireAndForget(m_caches.clearBoth(), QStringLiteral("Vault"));
}

void VaultNotifier::setSearchQuery(const QString& query) {
    if (const auto s = currentLoadedState())
        publishLoaded(withSearchQuery(*s, query));
}
void VaultNotifier::setTypeFilter(std::optional<CipherType> type) {
    if (const auto s = currentLoadedState())
        publishLoaded(withTypeFilter(*s, type));
}
void VaultNotifier::setFolderFilter(std::optional<QString> folderId) {
    if (const auto s = currentLoadedState())
        publishLoaded(withFolderFilter(*s, std::move(folderId)));
}
void VaultNotifier::setCollectionFilter(std::optional<QString> collectionId) {
    if (const auto s = currentLoadedState())
        publishLoaded(withCollectionFilter(*s, std::move(collectionId)));
}
void VaultNotifier::setTagFilter(QSet<QString> tags) {
    if (const auto s = currentLoadedState())
        publishLoaded(withTagFilter(*s, std::move(tags)));
}
void VaultNotifier::setTrashView(bool showTrash) {
    if (const auto s = currentLoadedState())
        publishLoaded(withTrashView(*s, showTrash));
}
void VaultNotifier::toggleSelection(const QString& id) {
    if (const auto s = currentLoadedState())
        publishLoaded(withSelectionToggled(*s, id));
}
void VaultNotifier::selectAllFiltered() {
    if (const auto s = currentLoadedState())
        publishLoaded(withAllFilteredSelected(*s));
}
void VaultNotifier::clearSelection() {
    if (const auto s = currentLoadedState())
        publishLoaded(withSelectionCleared(*s));
}

QCoro::Task<> VaultNotifier::loadItemDetail(std::optional<QString> id) {
    const auto s = currentLoadedState();
    if (!s) {
        co_return;
    }
    const bool known = id && s->items.contains(*id);
    publishLoaded(copyVaultLoaded(*s, {.selectedItemId = updateOf(id)}));
    if (!id || known) {
        co_return;
    }
    const auto item = m_repo->loadItemDetailFromRepo(*id);
    const auto current = currentLoadedState();
    // A detail that arrives after another item was selected is dropped.
    if (item && current && current->selectedItemId == id) {
        publishLoaded(copyVaultLoaded(*current, {.items = current->items.insert(*id, *item)}));
    }
}

QCoro::Task<std::optional<VaultItem>> VaultNotifier::getItemDetail(QString id) {
    const auto s = currentLoadedState();
    if (!s) {
        co_return std::nullopt;
    }
    if (const VaultItem* item = s->items.find(id)) {
        co_return *item;
    }
    const auto item = m_repo->loadItemDetailFromRepo(id);
    if (item) {
        if (const auto current = currentLoadedState()) {
            publishLoaded(copyVaultLoaded(*current, {.items = current->items.insert(id, *item)}));
        }
    }
    co_return item;
}

void VaultNotifier::onActiveProfileChanged(const std::optional<VaultProfile>& previous,
                                           const std::optional<VaultProfile>& next) {
    const auto s = currentLoadedState();
    if (!s || previous == next) {
        return;
    }
    publishLoaded(copyVaultLoaded(
        *s, {.selectedItemId = std::nullopt,
             .activeProfile = next ? Update<VaultProfile>(*next) : Update<VaultProfile>(std::nullopt)}));
}

void VaultNotifier::clearVaultOnLock() {
    // A locked vault holds no plaintext: the repository drops its decrypted copies and stops
    // its background run; loads under way end without publishing.
    m_repo->forgetDecrypted();
    forgetCredentials();
    LoadedStatePtr shown = currentLoadedState();
    publish(VaultEmptyState{});
    // What the vault held goes back to the system, not only to the allocator; a large vault's
    // state is freed on the worker that hands it back.
    releaseFreedMemorySoon(std::move(shown));
}

QCoro::Task<> VaultNotifier::logoutVault() {
    QPointer<VaultNotifier> guard(this);
    m_repo->forgetAccount();
    m_crypto->wipeKeys();
    if (m_signOut) {
        co_await m_signOut();
    }
    if (alive(guard)) {
        forgetCredentials();
        publish(VaultEmptyState{});
    }
}

namespace {

LoadedStatePtr requireLoaded(const LoadedStatePtr& state) {
    if (!state) {
        throw AppError(QStringLiteral("vault_not_loaded"));
    }
    return state;
}

} // namespace

QCoro::Task<std::optional<int>> VaultNotifier::pendingWriteCountOrNothing() {
    // Read after the server took a change: a failure here is local and must not turn the
    // change into a reported failure (a retry would send it again).
    try {
        co_return co_await m_database->pendingWriteCount();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Vault"), QStringLiteral("pending write count not read: ") + errorText(e));
    }
    co_return std::nullopt;
}

unsigned VaultNotifier::operationStarted(VaultOperation op) {
    ++m_operationsRunning[std::countr_zero(static_cast<unsigned>(op))];
    return busyFlags();
}

unsigned VaultNotifier::operationEnded(VaultOperation op) {
    --m_operationsRunning[std::countr_zero(static_cast<unsigned>(op))];
    return busyFlags();
}

unsigned VaultNotifier::busyFlags() const {
    unsigned flags = 0;
    for (std::size_t bit = 0; bit < m_operationsRunning.size(); ++bit) {
        if (m_operationsRunning[bit] > 0) {
            flags |= 1u << bit;
        }
    }
    return flags;
}

QCoro::Task<VaultItem> VaultNotifier::createItem(VaultItem item) {
    const auto s = requireLoaded(currentLoadedState());
    publishLoaded(copyVaultLoaded(*s, {.busyOperations = operationStarted(VaultOperation::create)}));
    VaultItem created;
    try {
        created = co_await m_repo->createCipher(item);
    } catch (...) {
        const unsigned busy = operationEnded(VaultOperation::create);
        if (const auto current = currentLoadedState()) {
            publishLoaded(copyVaultLoaded(*current, {.busyOperations = busy}));
        }
        throw;
    }
    const std::optional<int> count = co_await pendingWriteCountOrNothing();
    const unsigned busy = operationEnded(VaultOperation::create);
    if (const auto current = currentLoadedState()) {
        QList<VaultItemSummary> entries = current->entries;
        entries << summarizeItem(created);
        publishLoaded(copyVaultLoaded(*current, {.entries = std::move(entries),
                                                 .items = current->items.insert(created.id, created),
                                                 .selectedItemId = created.id,
                                                 .busyOperations = busy,
                                                 .pendingWrites = count}));
    }
    co_return created;
}

QCoro::Task<> VaultNotifier::updateItem(VaultItem item) {
    // During a reload the vault stays loaded (reloading), and the save waits for the sync.
    const auto s = requireLoaded(currentLoadedState());
    publishLoaded(copyVaultLoaded(*s, {.busyOperations = operationStarted(VaultOperation::update)}));
    try {
        co_await m_repo->saveCipher(item);
    } catch (...) {
        const unsigned busy = operationEnded(VaultOperation::update);
        if (const auto current = currentLoadedState()) {
            publishLoaded(copyVaultLoaded(*current, {.busyOperations = busy}));
        }
        throw;
    }
    const std::optional<int> count = co_await pendingWriteCountOrNothing();
    const unsigned busy = operationEnded(VaultOperation::update);
    if (const auto current = currentLoadedState()) {
        const VaultItemSummary summary = summarizeItem(item);
        publishLoaded(copyVaultLoaded(
            *current,
            {.entries = replaceEntry(current->entries, item.id, [&](const auto&) { return summary; }),
             .items = current->items.insert(item.id, item),
             .selectedItemId = item.id,
             .busyOperations = busy,
             .pendingWrites = count}));
    }
}

QCoro::Task<> VaultNotifier::toggleFavorite(QString id) {
    const auto s = requireLoaded(currentLoadedState());
    const auto entry = std::find_if(s->entries.begin(), s->entries.end(), matchesId(id));
    if (entry == s->entries.end()) {
        throw AppError(QStringLiteral("item_not_found"));
    }
    const bool wanted = !entry->favorite;
    // Never save a reduced record: an item not decrypted yet is decrypted from the server's
    // copy first; when that cannot be done the toggle does not happen.
    std::optional<VaultItem> full = s->items.value(id);
    if (!full) {
        full = m_repo->loadItemDetailFromRepo(id);
    }
    const auto setFlag = [this, id](bool flag, std::optional<int> pending = std::nullopt) {
        const auto current = currentLoadedState();
        if (!current) {
            return;
        }
        ItemMap items = current->items;
        if (const VaultItem* item = items.find(id)) {
            items = items.insert(id, copyItemWith(*item, {.favorite = flag}));
        }
        publishLoaded(copyVaultLoaded(*current, {.entries = replaceEntry(current->entries, id,
                                                                         [flag](const VaultItemSummary& e) {
                                                                             return copySummaryWith(
                                                                                 e, {.favorite = flag});
                                                                         }),
                                                 .items = std::move(items),
                                                 .pendingWrites = pending}));
    };
    if (!full) {
        throw AppError(QStringLiteral("item_not_decrypted"),
                       QStringLiteral("the item could not be decrypted; its favourite stays as it is"));
    }
    const VaultItem changed = copyItemWith(*full, {.favorite = wanted});
    if (!s->items.contains(id)) {
        if (const auto current = currentLoadedState()) {
            publishLoaded(copyVaultLoaded(*current, {.items = current->items.insert(id, *full)}));
        }
    }
    setFlag(wanted);
    std::exception_ptr failure;
    try {
        co_await m_repo->saveCipher(changed);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Vault"), QStringLiteral("favourite not saved: ") + errorText(e));
        failure = std::current_exception();
    }
    // A reload may have published the server's older copy meanwhile; the saved flag is
    // applied to whatever state is current now. A toggle saved while offline waits in the
    // queue, and the count of waiting changes says so.
    if (failure) {
        setFlag(!wanted);
        // Undone, and said: the caller shows why the star did not stay.
        std::rethrow_exception(failure);
    }
    const std::optional<int> pending = co_await pendingWriteCountOrNothing();
    setFlag(wanted, pending);
}

void VaultNotifier::markDeleted(const QSet<QString>& ids, std::optional<DateTime> when,
                                bool clearSelectedIds) {
    const auto current = currentLoadedState();
    if (!current) {
        return;
    }
    const Update<DateTime> date = when ? Update<DateTime>(*when) : Update<DateTime>(std::nullopt);
    QList<VaultItemSummary> entries = current->entries;
    for (auto& e : entries) {
        if (ids.contains(e.id)) {
            e = copySummaryWith(e, {.deletedDate = date});
        }
    }
    ItemMap items = current->items;
    for (const auto& id : ids) {
        if (const VaultItem* item = items.find(id)) {
            items = items.insert(id, copyItemWith(*item, {.deletedDate = date}));
        }
    }
    VaultLoadedChanges changes{
        .entries = std::move(entries), .items = std::move(items), .selectedItemId = std::nullopt};
    if (clearSelectedIds) {
        changes.selectedIds = QSet<QString>();
    }
    publishLoaded(copyVaultLoaded(*current, changes));
}

void VaultNotifier::removeItems(const QSet<QString>& ids, bool clearSelectedIds) {
    const auto current = currentLoadedState();
    if (!current) {
        return;
    }
    QList<VaultItemSummary> entries = current->entries;
    entries.removeIf([&](const VaultItemSummary& e) { return ids.contains(e.id); });
    ItemMap items = current->items;
    for (const auto& id : ids) {
        items = items.remove(id);
    }
    VaultLoadedChanges changes{
        .entries = std::move(entries), .items = std::move(items), .selectedItemId = std::nullopt};
    if (clearSelectedIds) {
        changes.selectedIds = QSet<QString>();
    }
    publishLoaded(copyVaultLoaded(*current, changes));
}

QCoro::Task<> VaultNotifier::moveToTrash(QString id) {
    co_await m_repo->softDeleteCipher(id);
    markDeleted({id}, m_clock->now(), false);
}

QCoro::Task<> VaultNotifier::restoreItem(QString id) {
    co_await m_repo->restoreCipher(id);
    markDeleted({id}, std::nullopt, false);
}

QCoro::Task<> VaultNotifier::deletePermanently(QString id) {
    co_await m_repo->deleteCipherPermanently(id);
    removeItems({id}, false);
}

QCoro::Task<> VaultNotifier::moveManyToTrash() {
    const auto s = requireLoaded(currentLoadedState());
    if (s->selectedIds.isEmpty()) {
        co_return;
    }
    const QSet<QString> ids = s->selectedIds;
    const QStringList list(ids.begin(), ids.end());
    co_await m_repo->softDeleteCiphers(list);
    markDeleted(ids, m_clock->now(), true);
}

QCoro::Task<> VaultNotifier::deleteSelectedPermanently() {
    const auto s = requireLoaded(currentLoadedState());
    if (s->selectedIds.isEmpty()) {
        co_return;
    }
    const QSet<QString> ids = s->selectedIds;
    const QStringList list(ids.begin(), ids.end());
    co_await m_repo->deleteCiphersPermanently(list);
    removeItems(ids, true);
}

QCoro::Task<VaultFolder> VaultNotifier::createFolderInVault(QString name) {
    requireLoaded(currentLoadedState());
    const VaultFolder folder = co_await m_repo->createFolder(name);
    if (const auto current = currentLoadedState()) {
        QList<VaultFolder> folders = current->folders;
        folders << folder;
        publishLoaded(copyVaultLoaded(*current, {.folders = std::move(folders)}));
    }
    co_return folder;
}

QCoro::Task<> VaultNotifier::renameFolderInVault(QString id, QString name) {
    requireLoaded(currentLoadedState());
    co_await m_repo->renameFolder(id, name);
    if (const auto current = currentLoadedState()) {
        QList<VaultFolder> folders = current->folders;
        for (auto& f : folders) {
            if (f.id == id) {
                f = VaultFolder{id, name};
            }
        }
        publishLoaded(copyVaultLoaded(*current, {.folders = std::move(folders)}));
    }
}

QCoro::Task<> VaultNotifier::deleteFolderInVault(QString id) {
    requireLoaded(currentLoadedState());
    co_await m_repo->deleteFolder(id);
    if (const auto current = currentLoadedState()) {
        QList<VaultFolder> folders = current->folders;
        folders.removeIf([&](const VaultFolder& f) { return f.id == id; });
        VaultLoadedChanges changes{.folders = std::move(folders)};
        if (current->folderFilter == id) {
            changes.folderFilter = std::nullopt;
        }
        publishLoaded(copyVaultLoaded(*current, changes));
    }
}

QCoro::Task<> VaultNotifier::deleteCollectionInVault(QString organizationId, QString id) {
    requireLoaded(currentLoadedState());
    co_await m_repo->deleteCollection(organizationId, id);
    if (const auto current = currentLoadedState()) {
        QList<VaultCollection> collections = current->collections;
        collections.removeIf([&](const VaultCollection& c) { return c.id == id; });
        VaultLoadedChanges changes{.collections = std::move(collections)};
        if (current->collectionFilter == id) {
            changes.collectionFilter = std::nullopt;
        }
        publishLoaded(copyVaultLoaded(*current, changes));
    }
}

QCoro::Task<> VaultNotifier::uploadAttachmentInVault(QString cipherId, QString fileName, QByteArray bytes) {
    co_await m_repo->uploadAttachment(cipherId, bytes, fileName);
    co_await loadVault();
}

QCoro::Task<> VaultNotifier::deleteAttachmentInVault(QString cipherId, QString attachmentId) {
    co_await m_repo->deleteAttachment(attachmentId, cipherId);
    co_await loadVault();
}

const Provider<VaultNotifier> VaultStateProvider{
    "vaultState", [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        auto n = std::make_shared<VaultNotifier>(
            c.read(VaultRepoProvider), c.read(LocalDatabaseProvider), c.read(VaultProfilesProvider),
            c.read(platformCredentialHooksProvider), PlatformCredentialCaches::of(c), c.read(CryptoProvider),
            [container]() -> QCoro::Task<> {
                const auto auth = container->read(AuthStateProvider);
                co_await auth->logout();
            },
            c.read(clockProvider));
        // The vault follows the lock and the sign-in by itself.
        auto events = c.read(SessionEventsProvider);
        VaultNotifier* vault = n.get();
        QObject::connect(events.get(), &SessionEvents::locked, vault, &VaultNotifier::clearVaultOnLock);
        QObject::connect(events.get(), &SessionEvents::unlocked, vault,
                         [vault] { fireAndForget(vault->loadVault(), QStringLiteral("Vault")); });
        return n;
    }};

QCoro::Task<std::optional<QList<VaultItem>>> decryptedItemsOrNull(ProviderContainer& container) {
    const auto mode = co_await currentVaultMode(container);
    if (mode != QStringLiteral("standalone")) {
        const auto vault = container.read(VaultStateProvider);
        if (!vault->currentLoadedState()) {
            co_return std::nullopt;
        }
        // Export and the health report must never see a vault that is half decrypted.
        co_await vault->whenDecrypted();
        const auto s = vault->currentLoadedState();
        if (!s) {
            co_return std::nullopt;
        }
        const auto values = s->items.values();
        co_return QList<VaultItem>(values.begin(), values.end());
    }
    const auto controller = container.read(StandaloneVaultControllerProvider);
    co_await controller->loadAllItems();
    const auto loaded = controller->loadedStandaloneState();
    if (!loaded) {
        co_return std::nullopt;
    }
    QList<VaultItem> items;
    items.reserve(loaded->items.size());
    for (const auto& ref : loaded->items) {
        items << *ref;
    }
    co_return items;
}

QCoro::Task<QList<VaultItem>> requireDecryptedItems(ProviderContainer& container) {
    auto items = co_await decryptedItemsOrNull(container);
    if (!items) {
        throw AppError(QStringLiteral("vault_locked"));
    }
    co_return std::move(*items);
}

} // namespace kelvory
