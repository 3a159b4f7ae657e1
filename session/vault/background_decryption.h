#pragma once

#include "session/vault/vault_state.h"

#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <vector>

namespace kelvory {

class VaultRepo;

// The decryption of the items a load did not decrypt with its list, from the repository's
// copies, on workers. A lock wipes the run's key copies at once, so the batches not started
// yet decrypt nothing, and ends the run at its next step.
class BackgroundDecryption {
public:
    explicit BackgroundDecryption(VaultRepo& repo) : m_repo(repo) {}

    // Decrypts the full items of the ids in batches of 50, one worker per batch and as many
    // batches at once as there are cores, and hands each batch's items to onBatch, in the
    // order of the ids, with the search keys the workers folded for them (by id; an item
    // without one was not decrypted by a worker). The items come made into the vault state's
    // map storage (ItemMap::prepare) and are handed over, not kept here.
    using DecryptedItems = std::vector<ItemMap::Prepared>;
    using SearchKeys = std::vector<SearchKeyMap::Prepared>;
    QCoro::Task<> decryptAllInBackground(QStringList ids,
                                         std::function<void(DecryptedItems batch, SearchKeys keys)> onBatch);

private:
    VaultRepo& m_repo;
};

} // namespace kelvory
