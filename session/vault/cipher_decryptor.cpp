#include "session/vault/cipher_decryptor.h"

#include "core/cipher_batch_decryption.h"
#include "core/cipher_decryption.h"
#include "core/cipher_record_decryption.h"
#include "platform/bounded_json.h"
#include "platform/crypto/thread_state.h"
#include "session/sync/sync_response.h"

#include <QThread>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

namespace kelvory {

OrderedJson CipherText::parse() const {
    return parseBoundedOrderedJson(view());
}

SyncCipher StoredCipher::cipher() const {
    return readSyncCipher(text.view(), text.readable());
}

namespace {

// The record of one copy. Its text was read when the copy was made, so this does not fail;
// if it did, the record of the id alone decrypts to the placeholder forms.
SyncCipher recordOf(const StoredCipher& stored) {
    try {
        return stored.cipher();
    } catch (const std::exception&) {
        SyncCipher bare;
        bare.id = stored.id;
        bare.revisionDate = stored.revisionDate;
        return bare;
    }
}

using Slice = std::shared_ptr<CipherDecryptor::SummarySlice>;

// Slices smaller than a core's share, so the cores end together although one of them also
// plans the sync's tables.
constexpr std::size_t kSlicesPerCore = 4;

// The thread pool's default is 0.
constexpr int kBatchPriority = -1;

// Plain functions build the jobs: g++ 12 mishandles lambdas with moving captures inside a
// coroutine.
QFuture<Slice> startSummaries(const WorkerKeySnapshot& keys, CipherDecryptor::WorkList work,
                              std::size_t start, std::size_t end) {
    auto copy = std::make_shared<WorkerKeySnapshot>(keys.clone());
    return QtConcurrent::run([copy, work, start, end] {
        const crypto::ThreadCryptoScope cryptoScope;
        auto slice = std::make_shared<CipherDecryptor::SummarySlice>();
        slice->summaries.reserve(end - start);
        slice->keys.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            slice->summaries.push_back(
                decryptCipherSummary(recordOf((*work)[i]), copy->encKey, copy->macKey, copy->orgKeys));
            slice->keys.push_back(
                SearchKeyMap::prepare((*work)[i].id, SearchKey::of(slice->summaries.back())));
        }
        copy->wipe();
        return slice;
    });
}

// A slice of the whole decryption takes its key copy when it starts, from keys a lock wipes:
// one that starts after a lock decrypts nothing (and its empty slice is never read, the
// load having failed with the lock).
QFuture<Slice> startWhole(std::shared_ptr<const SharedWorkerKeys> keys, CipherDecryptor::WorkList work,
                          std::size_t start, std::size_t end) {
    return QtConcurrent::run([keys, work, start, end] {
        auto slice = std::make_shared<CipherDecryptor::SummarySlice>();
        std::optional<WorkerKeySnapshot> copy = keys->copy();
        if (!copy) {
            return slice;
        }
        const crypto::ThreadCryptoScope cryptoScope;
        slice->summaries.reserve(end - start);
        slice->keys.reserve(end - start);
        slice->items.reserve(end - start);
        slice->foldedNames.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            DecryptedCipher whole =
                decryptCipherWhole(recordOf((*work)[i]), copy->encKey, copy->macKey, copy->orgKeys);
            // The copy's id, read from the same text: one string for the id, not one per record.
            whole.item.id = (*work)[i].id;
            whole.summary.id = (*work)[i].id;
            SearchKey key = SearchKey::of(whole.item);
            slice->foldedNames.push_back(*key.foldedName(whole.item.name));
            slice->keys.push_back(SearchKeyMap::prepare((*work)[i].id, std::move(key)));
            slice->summaries.push_back(std::move(whole.summary));
            slice->items.push_back(ItemMap::prepare((*work)[i].id, std::move(whole.item)));
        }
        copy->wipe();
        return slice;
    });
}

// A list in slices smaller than a core's share, each started by start(begin, end).
QCoro::Task<CipherDecryptor::Summaries>
inSlices(std::size_t total, bool whole, std::function<QFuture<Slice>(std::size_t, std::size_t)> start) {
    const auto slices = static_cast<std::size_t>(kSlicesPerCore * CipherDecryptor::parallelism());
    auto out = std::make_shared<CipherDecryptor::SummaryBatch>();
    out->step = std::max<std::size_t>(1, (total + slices - 1) / slices);
    out->withItems = whole;
    std::vector<QFuture<Slice>> jobs;
    for (std::size_t begin = 0; begin < total; begin += out->step) {
        jobs.push_back(start(begin, std::min(total, begin + out->step)));
    }
    start = nullptr;
    for (auto& job : jobs) {
        Slice slice = co_await job;
        out->slices.push_back(std::move(slice));
    }
    co_return out;
}

} // namespace

std::optional<WorkerKeySnapshot> SharedWorkerKeys::copy() const {
    const std::lock_guard lock(m_mutex);
    if (m_wiped) {
        return std::nullopt;
    }
    return m_keys.clone();
}

void SharedWorkerKeys::wipe() noexcept {
    const std::lock_guard lock(m_mutex);
    m_wiped = true;
    m_keys.wipe();
}

int CipherDecryptor::parallelism() {
    return std::max(1, QThread::idealThreadCount());
}

QCoro::Task<CipherDecryptor::Summaries> CipherDecryptor::summarize(WorkerKeySnapshot keys, WorkList work) {
    auto shared = std::make_shared<WorkerKeySnapshot>(std::move(keys));
    const std::size_t total = work->size();
    // Each slice copies the keys as it is made; the last copy is wiped when the slices exist.
    std::function<QFuture<Slice>(std::size_t, std::size_t)> start = [shared, work](std::size_t begin,
                                                                                   std::size_t end) {
        return startSummaries(*shared, work, begin, end);
    };
    QCoro::Task<Summaries> task = inSlices(total, false, std::move(start));
    shared->wipe();
    return task;
}

QCoro::Task<CipherDecryptor::Summaries>
CipherDecryptor::decryptWhole(std::shared_ptr<const SharedWorkerKeys> keys, WorkList work) {
    const std::size_t total = work->size();
    std::function<QFuture<Slice>(std::size_t, std::size_t)> start =
        [keys, work](std::size_t begin, std::size_t end) { return startWhole(keys, work, begin, end); };
    return inSlices(total, true, std::move(start));
}

QFuture<CipherDecryptor::Items> CipherDecryptor::startItems(std::shared_ptr<const SharedWorkerKeys> keys,
                                                            WorkList work, std::size_t start,
                                                            std::size_t end) {
    // Below other work: a queue of them would otherwise hold back the insertions that publish
    // what they decrypted.
    auto job = [keys = std::move(keys), work, start, end]() -> Items {
        auto out = std::make_shared<ItemBatch>();
        std::optional<WorkerKeySnapshot> copy = keys->copy();
        if (!copy) {
            return out;
        }
        const crypto::ThreadCryptoScope cryptoScope;
        out->items.reserve(end - start);
        out->keys.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            VaultItem item =
                decryptCipherItem(recordOf((*work)[i]), copy->encKey, copy->macKey, copy->orgKeys);
            const QString& id = (*work)[i].id;
            out->keys.push_back(SearchKeyMap::prepare(id, SearchKey::of(item)));
            out->items.push_back(ItemMap::prepare(id, std::move(item)));
        }
        copy->wipe();
        return out;
    };
    return QtConcurrent::task(std::move(job)).withPriority(kBatchPriority).spawn();
}

} // namespace kelvory
