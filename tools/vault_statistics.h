#pragma once

#include "core/vault_item.h"
#include "platform/date_time.h"

#include <QList>
#include <QString>

#include <map>

namespace kelvory {

class VaultLoadedState;

struct FolderCount {
    QString name; // the folder's name, or its id when the vault has no folder with that id
    qint64 count = 0;
    bool operator==(const FolderCount&) const = default;
};

struct TagCount {
    QString tag;
    qint64 count = 0;
    bool operator==(const TagCount&) const = default;
};

// Counts about a loaded vault. The summary counts cover every item at once; the counts of
// notes, custom fields, TOTP, URIs and attachments come from the items decrypted so far and
// grow while decryption runs (decryptionProgress below 1).
struct VaultStatistics {
    qint64 totalEntries = 0;
    qint64 trashCount = 0;
    qint64 favoriteCount = 0;
    std::map<CipherType, qint64> countByType; // a type without entries has no key
    QList<FolderCount> topFolders;            // at most 10, most entries first
    qint64 withoutFolderCount = 0;
    qint64 folderCount = 0;
    qint64 organizationCount = 0;
    qint64 collectionCount = 0;
    qint64 loginCount = 0;
    qint64 loginsWithPassword = 0;
    qint64 loginsWithUsername = 0;
    qint64 loginsWithTotp = 0;
    qint64 loginsWithUris = 0;
    qint64 itemsWithNotes = 0;
    qint64 itemsWithCustomFields = 0;
    qint64 itemsWithAttachments = 0;
    qint64 attachmentCount = 0;
    qint64 attachmentBytes = 0;
    qint64 updatedLast7Days = 0;
    qint64 updatedLast30Days = 0;
    qint64 updatedLast90Days = 0;
    QList<TagCount> topTags; // at most 10, most entries first
    qint64 tagCount = 0;
    double decryptionProgress = 0;

    bool operator==(const VaultStatistics&) const = default;
};

// The statistics of a loaded vault at now. Trashed items count only in trashCount.
VaultStatistics computeVaultStatistics(const VaultLoadedState& state, const DateTime& now);

} // namespace kelvory
