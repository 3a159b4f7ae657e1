#pragma once

#include "core/vault_item.h"
#include "session/vault/vault_caches.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace kelvory {

class VaultRepo;

// The repository's changes of items: creation, update, trash, restore and deletion, one at a
// time with the sync (the repository's turn). Each keeps what the server acknowledged (the
// repository's copies and the offline view) before it returns; an update that cannot be sent,
// or that meets a sync past its replay, waits in the write queue for the next sync.
class VaultItemChanges {
public:
    explicit VaultItemChanges(VaultRepo& repo) : m_repo(repo) {}

    QCoro::Task<VaultItem> createCipher(VaultItem item);
    QCoro::Task<> saveCipher(VaultItem item);
    QCoro::Task<> softDeleteCipher(QString id);
    QCoro::Task<> restoreCipher(QString id);
    QCoro::Task<> deleteCipherPermanently(QString id);
    QCoro::Task<> softDeleteCiphers(QStringList ids);
    QCoro::Task<> deleteCiphersPermanently(QStringList ids);

private:
    // Queues an update that could not be sent: the fields changed from the copy it started from.
    QCoro::Task<> queueEdit(QString account, CachedCipher startedFrom, VaultItem edited);
    // softDeleteCipher and restoreCipher: the change, and the server's copy of the item kept.
    QCoro::Task<> moveToOrFromTrash(QString id, bool toTrash);

    VaultRepo& m_repo;
};

} // namespace kelvory
