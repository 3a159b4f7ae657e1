#pragma once

#include "core/crypto.h"
#include "core/sync_cipher.h"
#include "core/vault_item.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"

#include <QFuture>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace kelvory {

// Turns the server's copies into summaries and full items on worker threads, with every core
// busy: each job reads its ciphers' records again from their text, decrypts them with its own
// key copies (wiped when it ends) and hands back plain values. Nothing here touches the key
// store or a cache.
class CipherDecryptor {
public:
    using Work = StoredCipher;
    using WorkList = std::shared_ptr<const std::vector<Work>>;
    // A batch's items, absent where one does not decrypt, and beside each its search key.
    struct ItemBatch {
        std::vector<std::optional<VaultItem>> items;
        std::vector<SearchKey> keys;
    };
    using Items = std::shared_ptr<ItemBatch>;

    // How many jobs run at once: one per core.
    static int parallelism();

    // The summaries of every cipher, in their order, made in one slice per core.
    static QCoro::Task<std::shared_ptr<std::vector<VaultItemSummary>>> summarize(WorkerKeySnapshot keys,
                                                                                 WorkList work);
    // The full items of work[start, end), absent where one does not decrypt, on one worker.
    static QFuture<Items> startItems(const WorkerKeySnapshot& keys, WorkList work, std::size_t start,
                                     std::size_t end);
};

} // namespace kelvory
