#pragma once

#include "core/vault_item.h"

#include <QString>

#include <QCoroTask>

namespace kelvory {

class VaultRepo;

// The repository's changes of folders and collections, one at a time with the sync (the
// repository's turn). A folder the server acknowledged is kept as its copy for the offline
// view; a deletion takes the record out of the cached reply and of the items that named it.
class VaultFolderChanges {
public:
    explicit VaultFolderChanges(VaultRepo& repo) : m_repo(repo) {}

    QCoro::Task<VaultFolder> createFolder(QString name);
    QCoro::Task<> renameFolder(QString id, QString name);
    QCoro::Task<> deleteFolder(QString id);
    QCoro::Task<> deleteCollection(QString organizationId, QString id);

private:
    VaultRepo& m_repo;
};

} // namespace kelvory
