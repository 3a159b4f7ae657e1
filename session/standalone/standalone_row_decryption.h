#pragma once

#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "core/vault_item.h"
#include "platform/crypto/thread_state.h"
#include "session/standalone/standalone_search_index.h"
#include "session/standalone/standalone_vault_state.h"
#include "session/vault/cipher_decryptor.h"

#include <QFuture>
#include <QList>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// The standalone vault's stored rows decrypted on worker threads, one part per core, under a
// copy of the vault's keys that a lock wipes: the pages the list shows, the folders, the login
// jobs and the search index's fill all read their rows through it.

namespace kelvory::standalone_rows {

// The pages and folders the list shows decrypt on threads of their own: on the shared pool a
// page read while the fill runs would wait behind its parts.
QThreadPool* shownPool();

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

// The rows decrypted on every core at once, one part per core (or per thread of a smaller
// pool), in the rows' order. The UI thread only waits: a lock meanwhile wipes the keys, and the
// parts not yet begun decrypt nothing.
template <typename Decode, typename Fold,
          typename Part = std::invoke_result_t<Fold, std::vector<DecodedOf<Decode>>>>
QCoro::Task<std::vector<Part>> decryptOnWorkers(std::shared_ptr<const SharedWorkerKeys> keys,
                                                std::shared_ptr<const StoredItemRows> rows, QThreadPool* pool,
                                                int priority, Decode decode, Fold fold) {
    const auto parallelism = static_cast<std::size_t>(
        std::max(1, std::min(CipherDecryptor::parallelism(), pool->maxThreadCount())));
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

// The folds of the decrypted items: a part of the search index, the summaries of the logins
// that have a password.
StandaloneIndexPartPtr indexPartOf(std::vector<ItemRef> items);
QList<LoginSummary> summariesOf(std::vector<ItemRef> items);

} // namespace kelvory::standalone_rows
