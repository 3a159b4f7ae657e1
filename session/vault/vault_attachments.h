#pragma once

#include "core/vault_item.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace kelvory {

class VaultRepo;

// The repository's attachments: upload and deletion, each a change that takes the
// repository's turn and leaves the server's copy of the item it changed, and the download of
// a file decrypted with its own key.
class VaultAttachments {
public:
    explicit VaultAttachments(VaultRepo& repo) : m_repo(repo) {}

    QCoro::Task<> uploadAttachment(QString cipherId, QByteArray bytes, QString fileName);
    QCoro::Task<QByteArray> downloadAttachment(ItemAttachment attachment, QString cipherId);
    QCoro::Task<> deleteAttachment(QString attachmentId, QString cipherId);

private:
    VaultRepo& m_repo;
};

} // namespace kelvory
