#include "session/vault/background_decryption.h"

#include "core/cipher_batch_decryption.h"
#include "session/vault/cipher_decryptor.h"
#include "session/vault/vault_repo.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <chrono>
#include <deque>

namespace kelvory {

namespace {

constexpr int kQueuedBatchesPerCore = 8;

// One batch of the background run: the items already decrypted at their revision, and the
// job decrypting the rest.
struct Batch {
    BackgroundDecryption::DecryptedItems ready;
    std::shared_ptr<std::vector<CipherDecryptor::Work>> work;
    std::optional<QFuture<CipherDecryptor::Items>> job;
};

} // namespace

QCoro::Task<> BackgroundDecryption::decryptAllInBackground(
    QStringList ids, std::function<void(DecryptedItems batch, SearchKeys keys)> onBatch) {
    QPointer<VaultRepo> guard(&m_repo);
    const quint64 generation = m_repo.m_generation;
    // A lock wipes these keys at once, so the batches that have not started yet decrypt
    // nothing, and ends the run at its next step.
    std::shared_ptr<SharedWorkerKeys> snapshot;
    if (auto keys = m_repo.m_crypto->workerKeySnapshot()) {
        snapshot = std::make_shared<SharedWorkerKeys>(std::move(*keys));
        m_repo.keepLiveKeys(snapshot);
    }
    const auto batchSize = static_cast<qsizetype>(kDecryptBatchSize);
    if (!snapshot) {
        for (qsizetype start = 0; start < ids.size(); start += batchSize) {
            DecryptedItems delivered;
            for (const auto& id : ids.mid(start, batchSize)) {
                const auto raw = m_repo.m_caches.ciphers.constFind(id);
                if (raw == m_repo.m_caches.ciphers.constEnd()) {
                    continue;
                }
                if (auto item = m_repo.decryptAndCacheItem(*raw)) {
                    delivered.push_back(ItemMap::prepare(id, std::move(*item)));
                }
            }
            if (!delivered.empty()) {
                onBatch(std::move(delivered), {});
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            requireRepository(guard);
            if (m_repo.m_generation != generation) {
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
                const auto raw = m_repo.m_caches.ciphers.constFind(id);
                if (raw == m_repo.m_caches.ciphers.constEnd()) {
                    continue;
                }
                const auto cached = m_repo.m_caches.items.constFind(id);
                if (cached != m_repo.m_caches.items.constEnd() && cached->revisionDate == raw->revisionDate) {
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
            if (m_repo.m_generation != generation) {
                co_return;
            }
            for (std::size_t k = 0; k < b.work->size() && k < plain->items.size(); ++k) {
                const StoredCipher& done = (*b.work)[k];
                const auto live = m_repo.m_caches.ciphers.constFind(done.id);
                if (live == m_repo.m_caches.ciphers.constEnd()) {
                    continue; // a newer sync no longer lists it
                }
                if (live->revisionDate != done.revisionDate) {
                    // A save replaced the copy meanwhile: the one decrypted here is older
                    // than what the vault shows, so the new copy is decrypted instead.
                    if (auto item = m_repo.decryptAndCacheItem(*live)) {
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
        if (m_repo.m_generation != generation) {
            co_return;
        }
    }
}

} // namespace kelvory
