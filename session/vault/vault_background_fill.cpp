#include "session/vault/vault_background_fill.h"

#include "platform/log.h"
#include "platform/memory_release.h"
#include "platform/run_for.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/fill_insertion.h"

#include <QtConcurrent>

#include <QCoroFuture>

namespace kelvory {

VaultBackgroundFill::VaultBackgroundFill(std::shared_ptr<VaultRepo> repo,
                                         std::shared_ptr<PlatformCredentialHooks> hooks,
                                         PlatformCredentialCaches caches, std::shared_ptr<Clock> clock,
                                         CurrentState current, Publish publish, QObject* parent)
    : QObject(parent), m_repo(std::move(repo)), m_hooks(std::move(hooks)), m_caches(std::move(caches)),
      m_clock(std::move(clock)), m_current(std::move(current)), m_publish(std::move(publish)) {}

struct VaultBackgroundFill::HeldItems {
    VaultRepo::DecryptedItems items;
    VaultRepo::SearchKeys keys;
    std::optional<QFuture<FillInsertionPtr>> inserting;
    std::int64_t lastPublished = 0;
    double progress = 0; // of the items handed over so far
    bool due = false;    // a publication came due while an insertion ran
    bool running = true; // batches still come; after the run its own last steps publish
};

void VaultBackgroundFill::startPublishingHeld(const std::shared_ptr<HeldItems>& held, quint64 generation) {
    const LoadedStatePtr current = m_current();
    if (!current) {
        held->items.clear();
        held->keys.clear();
        return;
    }
    held->inserting =
        startFillInsertion(current, std::move(held->items), std::move(held->keys), held->progress);
    held->items.clear();
    held->keys.clear();
    runFor(this, publishWhenInserted(held, generation), QStringLiteral("Vault"));
}

QCoro::Task<> VaultBackgroundFill::publishWhenInserted(std::weak_ptr<HeldItems> heldRun, quint64 generation) {
    // The run holds its items for as long as it waits for them; this only publishes them as
    // soon as they are in, without keeping them.
    const Steps step(this);
    QFuture<FillInsertionPtr> inserting;
    if (const auto held = heldRun.lock(); held && held->inserting) {
        inserting = *held->inserting;
    } else {
        co_return;
    }
    co_await step(qCoro(inserting).waitForFinished());
    if (const auto held = heldRun.lock()) {
        publishInserted(held, generation);
    }
}

void VaultBackgroundFill::publishInserted(const std::shared_ptr<HeldItems>& held, quint64 generation) {
    // Reached from the insertion's end or from the run's, whichever comes first.
    if (!held->inserting || !held->inserting->isFinished()) {
        return;
    }
    const FillInsertionPtr inserted = held->inserting->result();
    held->inserting.reset();
    const LoadedStatePtr current = m_current();
    if (!stillCurrent(generation) || !current) {
        return;
    }
    if (!current->items.isSharedWith(inserted->fromItems) ||
        !current->searchKeys.isSharedWith(inserted->fromKeys)) {
        takeBackInserted(*inserted, held->items, held->keys);
        releaseInsertionOnWorker(*inserted); // with the state made for them, never on this thread
    } else {
        const KnownItemChange known{inserted->fromItems, inserted->items, inserted->ids};
        // A change published meanwhile that kept the maps (a filter, a selection) is kept too:
        // its state gets the maps here, and its lists are made when they are read.
        m_publish(inserted->madeFrom(current)
                      ? LoadedStatePtr(inserted->next)
                      : copyVaultLoaded(*current, {.items = inserted->items,
                                                   .searchKeys = inserted->keys,
                                                   .decryptProgress = inserted->progress}),
                  &known);
        releaseInsertionOnWorker(*inserted);
    }
    // What came due meanwhile goes in at once, not only with the next batch.
    if (held->due && held->running && !held->items.empty()) {
        held->due = false;
        held->lastPublished = m_clock->monotonicMs();
        startPublishingHeld(held, generation);
    }
}

namespace {

// A failure ends the run, and is logged here, before the step that finds the fill gone.
QCoro::Task<bool>
decryptAllLogged(std::shared_ptr<VaultRepo> repo, QStringList ids,
                 std::function<void(VaultRepo::DecryptedItems, VaultRepo::SearchKeys)> onBatch) {
    try {
        co_await repo->decryptAllInBackground(std::move(ids), std::move(onBatch));
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Vault"), QStringLiteral("background decryption stopped: ") + errorText(e));
    }
    co_return false;
}

} // namespace

void VaultBackgroundFill::start(QList<VaultItemSummary> entries, quint64 generation) {
    runFor(this, decryptRemainingItems(std::move(entries), generation), QStringLiteral("Vault"));
}

QCoro::Task<> VaultBackgroundFill::decryptRemainingItems(QList<VaultItemSummary> entries,
                                                         quint64 generation) {
    if (entries.isEmpty()) {
        co_return;
    }
    const Steps step(this);
    // Items a reload kept at their revision are not decrypted again.
    QStringList ids;
    {
        // Not held for the run: the load's first state, whose search keys the run replaces one
        // by one, would be freed whole at its end, on this thread.
        const LoadedStatePtr start = m_current();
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
    ++m_runsUnderWay;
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
        const LoadedStatePtr current = m_current();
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
    // A named callback: g++ 12 destroys a lambda temporary inside a co_await twice. Its batches
    // count only while the fill lives; once it is gone the run ends at its next step.
    std::function<void(VaultRepo::DecryptedItems, VaultRepo::SearchKeys)> onBatch =
        boundTo(this, [this, &done, &held, total, generation](VaultRepo::DecryptedItems batch,
                                                              VaultRepo::SearchKeys keys) {
            done += static_cast<qsizetype>(batch.size());
            if (!stillCurrent(generation)) {
                return;
            }
            std::move(batch.begin(), batch.end(), std::back_inserter(held->items));
            std::move(keys.begin(), keys.end(), std::back_inserter(held->keys));
            held->progress = static_cast<double>(done) / total;
            // The last batch goes out with the run's last state, below.
            if (static_cast<double>(done) >= total ||
                m_clock->monotonicMs() - held->lastPublished < kPublishIntervalMs) {
                return;
            }
            if (held->inserting) {
                held->due = true; // published as soon as the insertion under way is
                return;
            }
            held->lastPublished = m_clock->monotonicMs();
            startPublishingHeld(held, generation);
        });
    const bool allDecrypted = co_await step(decryptAllLogged(m_repo, ids, onBatch));
    held->running = false;
    if (held->inserting) {
        // The insertion under way is published (or given back) before anything after it.
        QFuture<FillInsertionPtr> inserting = *held->inserting;
        co_await step(qCoro(inserting).waitForFinished());
        publishInserted(held, generation);
    }
    if (!allDecrypted && !held->items.empty() && stillCurrent(generation)) {
        publishHeld(std::nullopt); // what was decrypted before the run stopped
    }
    // The run's last state is always published, and its progress reads whole even where an
    // item could not be decrypted: the run is over.
    if (allDecrypted && stillCurrent(generation)) {
        if (LoadedStatePtr current = m_current();
            current && (!held->items.empty() || current->decryptProgress != 1.0)) {
            // The last items go into the maps on a worker, and the whole vault's lists and
            // search index are made there before the last state goes out, so the first
            // keystroke after the load finds them ready.
            QFuture<FillInsertionPtr> inserting =
                startFillInsertion(current, std::move(held->items), std::move(held->keys), 1.0);
            held->items.clear();
            held->keys.clear();
            const FillInsertionPtr inserted = co_await step(qCoro(inserting).waitForFinished());
            LoadedStatePtr last;
            if (stillCurrent(generation) && m_current() == current) {
                last = inserted->next;
            }
            if (stillCurrent(generation)) {
                if (last && m_current() == current) {
                    const KnownItemChange known{inserted->fromItems, inserted->items, inserted->ids};
                    m_publish(VaultState(last), &known);
                    releaseInsertionOnWorker(*inserted);
                } else {
                    // A change published meanwhile stays: the items go into its state.
                    takeBackInserted(*inserted, held->items, held->keys);
                    releaseInsertionOnWorker(*inserted);
                    publishHeld(1.0);
                }
            }
            // The state this one replaced, or the one left unpublished with its whole index,
            // may be held here last: freed on a worker too.
            releaseOnWorker(std::move(current));
            releaseOnWorker(std::move(last));
        }
    }
    if (allDecrypted && stillCurrent(generation)) {
        if (const LoadedStatePtr current = m_current()) {
            runFor(this, publishLogins(current->items, generation), QStringLiteral("Vault"));
        }
    }
    if (--m_runsUnderWay == 0) {
        emit finished();
    }
}

namespace {

// The login summaries of a whole vault, built on a worker: the item map is immutable and may
// be read from any thread, and a large vault's summaries would stall the UI.
QFuture<std::shared_ptr<QList<LoginSummary>>> startLoginSummaries(ItemMap items) {
    return QtConcurrent::run([items = std::move(items)] {
        auto logins = std::make_shared<QList<LoginSummary>>();
        items.forEachValue([&](const VaultItem& item) {
            if (item.type == CipherType::login && loginHasPassword(item)) {
                logins->append(loginSummaryOf(item));
            }
        });
        return logins;
    });
}

} // namespace

QCoro::Task<> VaultBackgroundFill::publishLogins(ItemMap items, quint64 generation) {
    QFuture<std::shared_ptr<QList<LoginSummary>>> future = startLoginSummaries(std::move(items));
    std::shared_ptr<QList<LoginSummary>> logins;
    const auto hand = boundTo(this, [this, &logins, generation] {
        // After a lock the passwords are handed to no one.
        if (stillCurrent(generation)) {
            runFor(this, m_hooks->publishLogins(*logins), QStringLiteral("Vault"));
            runFor(this, m_caches.clearBoth(), QStringLiteral("Vault"));
        }
    });
    // Awaited outside a step: the logins are freed below whether or not the fill is still there.
    logins = co_await future;
    hand();
    // A whole vault's logins: freed on a worker, not on this thread.
    releaseOnWorker(std::move(logins));
}

} // namespace kelvory
