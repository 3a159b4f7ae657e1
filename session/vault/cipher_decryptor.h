#pragma once

#include "core/crypto.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"

#include <QFuture>

#include <QCoroTask>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvory {

// The keys of one background run, shared by its batches: each batch copies them when it starts
// and wipes its copy when it ends, so the batches queued behind the running ones hold no key,
// and a lock wipes the one copy the rest would be taken from.
class SharedWorkerKeys {
public:
    explicit SharedWorkerKeys(WorkerKeySnapshot keys) : m_keys(std::move(keys)) {}
    SharedWorkerKeys(const SharedWorkerKeys&) = delete;
    SharedWorkerKeys& operator=(const SharedWorkerKeys&) = delete;
    ~SharedWorkerKeys() { wipe(); }

    // Nothing once wiped.
    std::optional<WorkerKeySnapshot> copy() const;
    void wipe() noexcept;

private:
    mutable std::mutex m_mutex;
    WorkerKeySnapshot m_keys;
    bool m_wiped = false;
};

// Turns the server's copies into summaries and full items on worker threads, with every core
// busy: each job reads its ciphers' records again from their text, decrypts them with its own
// key copies (wiped when it ends) and hands back plain values. Nothing here touches the key
// store or a cache.
class CipherDecryptor {
public:
    using Work = StoredCipher;
    using WorkList = std::shared_ptr<const std::vector<Work>>;
    // A batch's items and beside each its search key, made into the vault state's map storage
    // on the worker (ItemMap::prepare), so handing them over copies nothing.
    struct ItemBatch {
        std::vector<ItemMap::Prepared> items;
        std::vector<SearchKeyMap::Prepared> keys;
    };
    using Items = std::shared_ptr<ItemBatch>;

    // How many jobs run at once: one per core.
    static int parallelism();

    // The summaries of a list of ciphers with their search keys, made in one slice per core;
    // each slice is allocated by the job that fills it, so nothing proportional to the list
    // runs on the thread that starts them.
    struct SummarySlice {
        std::vector<VaultItemSummary> summaries;
        std::vector<SearchKeyMap::Prepared> keys; // made into the key map's storage
        std::vector<ItemMap::Prepared> items;     // at the same places, when the items were made too
        std::vector<QString> foldedNames;         // with the items: what the sorted list sorts by
    };
    struct SummaryBatch {
        std::vector<std::shared_ptr<SummarySlice>> slices;
        std::size_t step = 1;
        bool withItems = false;
        // The k-th cipher's summary, key and item, in the list's order.
        VaultItemSummary& summary(std::size_t k) { return slices[k / step]->summaries[k % step]; }
        SearchKeyMap::Prepared& key(std::size_t k) { return slices[k / step]->keys[k % step]; }
        ItemMap::Prepared& item(std::size_t k) { return slices[k / step]->items[k % step]; }
        const QString& foldedName(std::size_t k) const { return slices[k / step]->foldedNames[k % step]; }
    };
    using Summaries = std::shared_ptr<SummaryBatch>;
    static QCoro::Task<Summaries> summarize(WorkerKeySnapshot keys, WorkList work);
    // The summaries with the full items at once: every text is decrypted once, and the search
    // keys are the items'. Each slice copies the keys when it starts: one that starts after a
    // lock wiped them gives nothing.
    static QCoro::Task<Summaries> decryptWhole(std::shared_ptr<const SharedWorkerKeys> keys, WorkList work);
    // The full items of work[start, end), in their order, on one worker; none when the keys
    // were wiped before it started.
    static QFuture<Items> startItems(std::shared_ptr<const SharedWorkerKeys> keys, WorkList work,
                                     std::size_t start, std::size_t end);
};

} // namespace kelvory
