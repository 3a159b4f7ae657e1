#pragma once

#include "session/cache/local_database.h"
#include "session/sync/sync_response.h"
#include "session/vault/entry_assembly.h"
#include "session/vault/reply_parsing.h"
#include "session/vault/vault_caches.h"
#include "session/vault/vault_state.h"

#include <QList>

#include <QCoroTask>

#include <memory>
#include <vector>

namespace kelvory {

class VaultRepo;

// What a sync's copies become: the list entries (summaries made on workers, those of unchanged
// ciphers taken from the last sync, the tables built on workers too; the worker steps are in
// entry_assembly.h), the folders and collections with their names decrypted, and the copies
// laid over the reply that the offline view and the replay bring. The new set goes into the
// repository's copies (VaultCaches) once it is whole.
class SyncAssembly {
public:
    explicit SyncAssembly(VaultRepo& repo) : m_repo(repo) {}

    QList<VaultFolder> decryptFolders(const QList<SyncFolder>& folders);
    QList<VaultCollection> decryptCollections(const QList<SyncCollection>& collections);
    QCoro::Task<QList<VaultItemSummary>> buildEntries(std::vector<StoredCipher> ciphers);
    struct BuiltEntries {
        QList<VaultItemSummary> entries;
        std::shared_ptr<std::vector<SearchKeyMap::Prepared>> keys; // in the entries' order
        std::shared_ptr<const DecryptedMaps> maps;                 // see SyncResult::decrypted
        std::shared_ptr<const std::vector<qsizetype>> activeOrder;
    };
    // A first load (nothing summarised yet) decrypts the full items with the entries.
    QCoro::Task<BuiltEntries> buildEntriesWithKeys(std::vector<StoredCipher> ciphers);

    // The replay's answers in place of the downloaded copies they supersede.
    static void layRepliesOver(std::vector<StoredCipher>& ciphers, const std::vector<StoredCipher>& answers);
    // The offline view: the account's queued edits over the cached copies.
    void layQueuedEditsOver(std::vector<StoredCipher>& ciphers, const QList<WriteQueueEntry>& queued);
    // The offline view: the acknowledged copies over the cached reply.
    static void layAcknowledgedOver(ParsedReply& parsed, const AcknowledgedCopies& copies);

private:
    VaultRepo& m_repo;
};

} // namespace kelvory
