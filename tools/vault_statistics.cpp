/*
 * Counts what a loaded vault holds, in two passes over different data. The first runs over the
 * summaries of the active entries and gives types, folders, tags, logins and revision ages; the
 * second runs over the decrypted items and gives notes, custom fields, attachments and login
 * details. Folder and tag counts are gathered in hashes, each with a list of first-seen keys
 * beside it, from which the top lists are cut at the end. Nothing is kept between calls.
 */
#include "tools/vault_statistics.h"

#include "session/vault/vault_state.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>

namespace kelvory {

namespace {

// The LL makes the whole product 64-bit: 86,400,000,000 does not fit in a 32-bit int.
constexpr std::int64_t kMicrosPerDay = 24LL * 60 * 60 * 1000 * 1000;

// The counts sorted highest first (ties in first-seen order), cut to ten.
template <typename Row>
QList<Row> topTen(const QList<QString>& order, const QHash<QString, qint64>& counts,
                  const std::function<Row(const QString&, qint64)>& make) {
    // A copy is sorted; with a, b and c counted 2, 5 and 2, the rows come out as b, a, c.
    QList<QString> keys = order;
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const QString& a, const QString& b) { return counts.value(a) > counts.value(b); });
    QList<Row> rows;
    for (qsizetype i = 0; i < std::min<qsizetype>(keys.size(), 10); ++i) {
        rows.push_back(make(keys[i], counts.value(keys[i])));
    }
    return rows;
}

} // namespace

VaultStatistics computeVaultStatistics(const VaultLoadedState& state, const DateTime& now) {
    VaultStatistics s;
    // Rolling spans of 24-hour days back from now, not calendar days. The test against them is
    // strict and the spans overlap: an entry revised 10 days ago counts for 30 and 90 days, and
    // one exactly 7 days old does not count for 7.
    const std::int64_t limits[3] = {now.microsSinceEpoch() - 7 * kMicrosPerDay,
                                    now.microsSinceEpoch() - 30 * kMicrosPerDay,
                                    now.microsSinceEpoch() - 90 * kMicrosPerDay};
    QHash<QString, QString> folderNames;
    for (const VaultFolder& folder : state.folders) {
        folderNames.insert(folder.id, folder.name);
    }
    QHash<QString, qint64> folderCounts;
    QList<QString> folderOrder;
    QHash<QString, qint64> tagCounts;
    QList<QString> tagOrder;
    QSet<QString> organizations;
    QSet<QString> collections;

    const QList<VaultItemSummary>& active = state.activeEntries();
    for (const VaultItemSummary& e : active) {
        ++s.countByType[e.type];
        s.favoriteCount += e.favorite ? 1 : 0;
        if (!e.folderId) {
            ++s.withoutFolderCount;
        } else {
            if (!folderCounts.contains(*e.folderId)) {
                folderOrder.push_back(*e.folderId);
            }
            ++folderCounts[*e.folderId];
        }
        if (e.organizationId) {
            organizations.insert(*e.organizationId);
        }
        for (const QString& id : e.collectionIds) {
            collections.insert(id);
        }
        for (const QString& tag : e.tags) {
            if (!tagCounts.contains(tag)) {
                tagOrder.push_back(tag);
            }
            ++tagCounts[tag];
        }
        if (e.type == CipherType::login) {
            ++s.loginCount;
            s.loginsWithPassword += e.hasPassword ? 1 : 0;
            s.loginsWithUsername += e.hasUsername ? 1 : 0;
        }
        const std::int64_t revised = e.revisionDate.microsSinceEpoch();
        s.updatedLast7Days += revised > limits[0] ? 1 : 0;
        s.updatedLast30Days += revised > limits[1] ? 1 : 0;
        s.updatedLast90Days += revised > limits[2] ? 1 : 0;
    }
    // A folder without active entries never gets here, though folderCount includes it.
    s.topFolders = topTen<FolderCount>(folderOrder, folderCounts, [&](const QString& id, qint64 count) {
        return FolderCount{folderNames.value(id, id), count};
    });
    s.topTags = topTen<TagCount>(tagOrder, tagCounts, [](const QString& tag, qint64 count) {
        return TagCount{tag, count};
    });

    for (const VaultItem& item : state.items.values()) {
        // Trashed items are left out by hand, since this pass does not start from the active
        // entries.
        if (item.deletedDate) {
            continue;
        }
        // Notes of white space alone count as none.
        s.itemsWithNotes += item.notes && !item.notes->trimmed().isEmpty() ? 1 : 0;
        s.itemsWithCustomFields += item.fields.isEmpty() ? 0 : 1;
        if (!item.attachments.isEmpty()) {
            ++s.itemsWithAttachments;
            s.attachmentCount += item.attachments.size();
            for (const ItemAttachment& a : item.attachments) {
                s.attachmentBytes += a.size;
            }
        }
        if (item.type == CipherType::login && item.login) {
            s.loginsWithTotp += item.login->totp && !item.login->totp->trimmed().isEmpty() ? 1 : 0;
            s.loginsWithUris += item.login->uris.isEmpty() ? 0 : 1;
        }
    }

    s.totalEntries = active.size();
    s.trashCount = state.trashEntries().size();
    s.folderCount = state.folders.size();
    // Organizations and collections are those met on active entries, so one without any is not
    // counted; folders are counted from the vault's own list.
    s.organizationCount = organizations.size();
    s.collectionCount = collections.size();
    s.tagCount = tagCounts.size();
    s.decryptionProgress = state.decryptProgress;
    return s;
}

} // namespace kelvory
