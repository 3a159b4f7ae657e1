#include "session/vault/vault_notifier.h"

#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/in_parts.h"
#include "platform/log.h"
#include "platform/memory_release.h"
#include "platform/run_for.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/session_events.h"
#include "session/cache/local_database.h"
#include "session/plaintext_holders.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/loaded_state_preparation.h"
#include "session/vault/vault_profiles_notifier.h"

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

VaultNotifier::VaultNotifier(PlaintextHolders& holders, std::shared_ptr<VaultRepo> repo,
                             std::shared_ptr<LocalDatabase> database,
                             std::shared_ptr<VaultProfilesNotifier> profiles,
                             std::shared_ptr<PlatformCredentialHooks> hooks, PlatformCredentialCaches caches,
                             std::shared_ptr<Crypto> crypto, SignOut signOut, std::shared_ptr<Clock> clock,
                             QObject* parent)
    : QObject(parent),
      PlaintextHolder(holders, {QStringLiteral("vault state"), HeldVault::server, LetGoTurn::data}),
      m_repo(std::move(repo)), m_database(std::move(database)), m_profiles(std::move(profiles)),
      m_hooks(std::move(hooks)), m_caches(std::move(caches)), m_crypto(std::move(crypto)),
      m_signOut(std::move(signOut)), m_clock(std::move(clock)),
      m_fill(
          m_repo, m_hooks, m_caches, m_clock, [this] { return currentLoadedState(); },
          [this](VaultState next, const KnownItemChange* known) { publish(std::move(next), known); }) {
    connect(&m_fill, &VaultBackgroundFill::finished, this, &VaultNotifier::decryptionFinished);
    if (m_profiles) {
        connect(m_profiles.get(), &VaultProfilesNotifier::activeProfileChanged, this,
                &VaultNotifier::onActiveProfileChanged);
    }
}

LoadedStatePtr VaultNotifier::currentLoadedState() const {
    const auto* loaded = std::get_if<LoadedStatePtr>(&m_state);
    return loaded ? *loaded : nullptr;
}

void VaultNotifier::publish(VaultState next, const KnownItemChange* known, const PlannedChanges* planned) {
    const bool stillLoaded = std::holds_alternative<LoadedStatePtr>(next);
    VaultState before = std::exchange(m_state, std::move(next));
    announce(before, m_state, known, planned);
    emit changed();
    // The screens have moved on to the new state. What the replaced one alone holds (the map
    // nodes and keys a fill's publication replaced, or the whole of an earlier load) is freed
    // on a worker: at 50,000 items that took tens of milliseconds here. A lock frees its state
    // itself, then trims (clearVaultOnLock).
    if (auto* old = std::get_if<LoadedStatePtr>(&before); old && stillLoaded) {
        releaseOnWorker(std::move(*old));
    }
}

void VaultNotifier::announce(const VaultState& before, const VaultState& after, const KnownItemChange* known,
                             const PlannedChanges* planned) {
    const auto* shown = std::get_if<LoadedStatePtr>(&before);
    const bool asPlanned = planned && shown && *shown && !planned->before.owner_before(*shown) &&
                           !shown->owner_before(planned->before);
    const VaultStateChanges changes = asPlanned ? planned->changes : changesBetween(before, after, known);
    if (!changes.removed.isEmpty()) {
        emit entriesRemoved(changes.removed);
    }
    if (!changes.added.isEmpty()) {
        emit entriesAdded(changes.added);
    }
    if (!changes.updated.isEmpty()) {
        emit entriesUpdated(changes.updated);
    }
    if (changes.progress) {
        emit decryptionProgressChanged(*changes.progress);
    }
    if (changes.filter) {
        emit filterChanged();
    }
    if (changes.selection) {
        emit selectionChanged();
    }
    if (changes.busy) {
        emit busyChanged(*changes.busy);
    }
    if (changes.failure) {
        emit failed(*changes.failure);
    }
}

QCoro::Task<> VaultNotifier::whenDecrypted() {
    const Steps step(this);
    while (m_fill.running()) {
        co_await step(qCoro(this, &VaultNotifier::decryptionFinished));
    }
}

QCoro::Task<> VaultNotifier::loadVault() {
    // Each step resumes only while the notifier lives. Work begun before a lock must not bring
    // the vault back after it: every step below checks that no lock or sign-out came in between.
    const Steps step(this);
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
    PlannedChanges planned;
    try {
        SyncResult result = co_await step(m_repo->sync(true));
        turn = std::move(result.turn);
        auto state = std::make_shared<VaultLoadedState>();
        state->entries = result.entries;
        state->folders = result.folders;
        state->collections = result.collections;
        state->fromCache = result.fromCache;
        state->pendingWrites = result.pendingWrites;
        state->unclaimableWrites = result.unclaimableWrites;
        state->activeProfile = m_profiles ? m_profiles->activeProfile() : std::nullopt;
        state->rejectedWrites = result.rejectedWrites;
        state->reloading = m_loadsRunning > 1; // an overlapping load is still under way
        state->presetActiveOrder(result.activeOrder);
        if (const auto shown = currentLoadedState()) {
            // The search field keeps its text through a reload, and so does the list.
            state->searchQuery = shown->searchQuery;
        }
        // The sorted and filtered lists of a large vault are made on a worker, so the
        // published state hands the screens ready lists.
        planned.before = currentLoadedState();
        auto announced = std::make_shared<std::optional<VaultStateChanges>>();
        QFuture<void> derived =
            prepareLoadedState(state, planned.before.lock(), result.entryKeys, result.decrypted, announced);
        co_await step(qCoro(derived).waitForFinished());
        if (*announced) {
            planned.changes = std::move(**announced);
        } else {
            planned.before.reset();
        }
        loaded = state;
        const QSet<QString> behind = m_repo->takeQueuedBehindSync();
        if (!behind.isEmpty()) {
            loaded = co_await step(withEditsQueuedBehind(loaded, behind));
            planned.before.reset(); // announced against the state shown when it is published
        }
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    --m_loadsRunning;
    if (m_repo->generation() != generation) {
        co_return;
    }
    if (failure && endsTheSession(*failure)) {
        // Retrying cannot help: the server ended the session (every session ended, or the
        // password changed there), or the account's key needs the new master password. The
        // sign-in page asks for it; the cache and the queue stay for this account.
        co_await step(endSessionFor(*failure));
        co_return;
    }
    if (failure) {
        publish(VaultErrorState{*failure});
        co_return;
    }
    publish(VaultState(loaded), nullptr, &planned);
    if (!loaded->rejectedWrites.isEmpty()) {
        emit writesRejected(loaded->rejectedWrites);
    }
    turn.reset();
    cacheWrite.reset();
    m_fill.start(loaded->entries, generation);
}

QCoro::Task<> VaultNotifier::loadOnceAfterUnlock(LoadStarter starter) {
    const quint64 generation = m_repo->generation();
    if (m_firstLoad && m_firstLoad->generation == generation && m_firstLoad->starter != starter) {
        m_firstLoad.reset(); // the other starter's load, still under way, is this one's
        co_return;
    }
    const quint64 id = ++m_firstLoadIds;
    m_firstLoad = FirstLoad{starter, generation, id};
    co_await loadVault();
    // Done, it is joined no more: what the client changed on the server since (a migration's
    // uploads before the home shows) is in no reply it brought.
    if (m_firstLoad && m_firstLoad->id == id) {
        m_firstLoad.reset();
    }
}

QCoro::Task<LoadedStatePtr> VaultNotifier::withEditsQueuedBehind(LoadedStatePtr loaded, QSet<QString> ids) {
    // An edit that waited in the queue for this sync is not in the list the sync brought (the
    // next sync sends it): the edit stays shown while the server's copy it was made over is
    // still the one listed.
    const auto shown = currentLoadedState();
    if (!shown) {
        co_return loaded;
    }
    QList<VaultItemSummary> entries = loaded->entries;
    ItemMap items = loaded->items;
    bool kept = false;
    for (auto& entry : entries) {
        const VaultItem* edited = ids.contains(entry.id) ? shown->items.find(entry.id) : nullptr;
        if (edited && edited->revisionDate == entry.revisionDate) {
            entry = summarizeItem(*edited);
            items = items.insert(entry.id, *edited);
            kept = true;
        }
    }
    const std::optional<int> pending = co_await pendingWriteCountOrNothing();
    if (!kept && !pending) {
        co_return loaded;
    }
    VaultLoadedChanges changes{.pendingWrites = pending};
    if (kept) {
        changes.entries = std::move(entries);
        changes.items = std::move(items);
    }
    co_return copyVaultLoaded(*loaded, changes);
}

void VaultNotifier::forgetCredentials() {
    runFor(this, m_hooks->clearLogins(), QStringLiteral("Vault"));
    runFor(this, m_caches.clearBoth(), QStringLiteral("Vault"));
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
    emptyAndReleaseVault();
}

void VaultNotifier::emptyAndReleaseVault() {
    forgetCredentials();
    LoadedStatePtr shown = currentLoadedState();
    publish(VaultEmptyState{});
    // What the vault held goes back to the system, not only to the allocator; a large vault's
    // state is freed on the worker that hands it back, and the threads that decrypted it end.
    releaseLockedVaultMemory(std::move(shown));
}

bool VaultNotifier::endsTheSession(const Failure& failure) {
    return failure.code == QLatin1String("session_ended") ||
           failure.code == QLatin1String("account_key_changed");
}

QCoro::Task<> VaultNotifier::endSessionFor(Failure why) {
    const Steps step(this);
    logLine(QStringLiteral("Vault"), QStringLiteral("the session ends: ") + why.code);
    m_repo->forgetAccount();
    m_crypto->wipeKeys();
    if (m_endSession) {
        co_await step(m_endSession(std::move(why)));
    } else if (m_signOut) {
        co_await step(m_signOut());
    }
    forgetCredentials();
    publish(VaultEmptyState{});
}

QCoro::Task<> VaultNotifier::logoutVault() {
    const Steps step(this);
    m_repo->forgetAccount();
    m_crypto->wipeKeys();
    if (m_signOut) {
        co_await step(m_signOut());
    }
    emptyAndReleaseVault(); // as much as a lock gives back
}

namespace {

LoadedStatePtr requireLoaded(const LoadedStatePtr& state) {
    if (!state) {
        throw AppError(QStringLiteral("vault_not_loaded"));
    }
    return state;
}

} // namespace

QCoro::Task<> VaultNotifier::rejectedWritesShown(QList<RejectedWrite> writes) {
    try {
        co_await m_repo->refusalsShown(std::move(writes));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("VaultNotifier"),
                QStringLiteral("refusals not marked as shown: ") + errorText(e));
    }
}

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
    if (const auto current = currentLoadedState()) {
        publishLoaded(withDeletedDate(*current, ids, when, clearSelectedIds));
    }
}

void VaultNotifier::removeItems(const QSet<QString>& ids, bool clearSelectedIds) {
    if (const auto current = currentLoadedState()) {
        publishLoaded(withoutItems(*current, ids, clearSelectedIds));
    }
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
            *c.read(plaintextHoldersProvider), c.read(VaultRepoProvider), c.read(LocalDatabaseProvider),
            c.read(VaultProfilesProvider), c.read(platformCredentialHooksProvider),
            PlatformCredentialCaches::of(c), c.read(CryptoProvider),
            [container]() -> QCoro::Task<> {
                const auto auth = container->read(AuthStateProvider);
                co_await auth->logout();
            },
            c.read(clockProvider));
        n->setEndSession([container](Failure why) -> QCoro::Task<> {
            const auto auth = container->read(AuthStateProvider);
            co_await auth->endSession(std::move(why));
        });
        // The vault follows the lock and the sign-in by itself.
        auto events = c.read(SessionEventsProvider);
        VaultNotifier* vault = n.get();
        QObject::connect(events.get(), &SessionEvents::unlocked, vault, [vault] {
            runFor(vault, vault->loadOnceAfterUnlock(VaultNotifier::LoadStarter::unlock),
                   QStringLiteral("Vault"));
        });
        return n;
    }};

} // namespace kelvory
