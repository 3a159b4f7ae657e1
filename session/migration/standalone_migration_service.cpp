/*
 * Copies the readable items and folders of the standalone vault to the server account, in a way
 * that can be stopped and run again. A run reads the local vault, loads the account's journal
 * record, then syncs to learn which server folders and items the record does not name yet. Those
 * are matched against the local ones first, and only what is left is created, folders before items
 * because items refer to folder ids. Each match or creation is journalled before the next one
 * starts, and the vault mode is switched last.
 */
#include "session/migration/standalone_migration_service.h"

#include "session/auth/account_label.h"
#include "session/vault_mode.h"

#include "core/held_items.h"
#include "platform/app_error.h"
#include "platform/log.h"

#include <QSet>

#include <algorithm>

namespace kelvory {

namespace {

const QString kMigrationTag = QStringLiteral("StandaloneMigration");
const QString kServerMode = QStringLiteral("server");

// The server's copy of a standalone item: standalone folder ids mean nothing there, and a
// standalone item belongs to no organisation.
VaultItem forServer(const VaultItem& item, const QHash<QString, QString>& folderIds) {
    VaultItem out = item;
    out.id.clear();
    // A folder id missing from the map gives an empty string, which the next step turns into no
    // folder, so a standalone id never reaches the server.
    out.folderId = item.folderId ? std::optional<QString>(folderIds.value(*item.folderId)) : std::nullopt;
    if (out.folderId && out.folderId->isEmpty()) {
        out.folderId.reset();
    }
    out.organizationId.reset();
    out.collectionIds.clear();
    out.attachments.clear();
    return out;
}

} // namespace

StandaloneMigrationService::StandaloneMigrationService(
    std::shared_ptr<const SessionSecrets> storage, std::shared_ptr<const UiPreferences> preferences,
    std::shared_ptr<Crypto> crypto, std::shared_ptr<VaultRepo> repo, std::shared_ptr<StandaloneKeyStore> keys,
    std::shared_ptr<StandaloneVaultDb> db, std::shared_ptr<MigrationJournal> journal,
    std::shared_ptr<const ServerSettings> servers)
    : m_storage(std::move(storage)), m_preferences(std::move(preferences)), m_crypto(std::move(crypto)),
      m_repo(std::move(repo)), m_keys(std::move(keys)), m_db(std::move(db)), m_journal(std::move(journal)),
      m_servers(std::move(servers)) {}

QCoro::Task<QString> StandaloneMigrationService::journalAccount() const {
    const std::optional<QString> token = co_await m_storage->readAccessToken();
    // Without an access token the label is worked out from an empty string; a missing token is not
    // an error here.
    co_return co_await accountLabel(*m_storage, m_servers.get(), token.value_or(QString()));
}

QCoro::Task<MigrationOutcome> StandaloneMigrationService::migrateToServer(Progress progress) {
    // Cleared first, so that a run that fails early reports no count instead of the one left by
    // the run before.
    m_itemsOnServer.reset();
    if (!m_keys->isUnlocked()) {
        throw AppError(QStringLiteral("vault_locked"));
    }
    const QList<VaultFolder> folders = co_await m_db->readFolders(*m_keys);
    const QList<VaultItem> items = co_await m_db->readAllItems(*m_keys);
    const int rows = co_await m_db->countItems();
    const int total = static_cast<int>(items.size());
    // With 10 rows and 8 decrypted items, 2 are unreadable. The rows are counted after the items
    // are read, so the lower bound of 0 covers a count that shrank in between.
    const int unreadable = std::max(0, rows - total);
    if (unreadable > 0) {
        logLine(kMigrationTag,
                QStringLiteral("%1 standalone items do not decrypt and stay behind").arg(unreadable));
    }
    // Checked before anything is sent. A vault with no readable folder or item passes without the
    // server keys, since nothing will be created for it.
    if ((!folders.isEmpty() || !items.isEmpty()) && !m_crypto->isUnlocked()) {
        throw AppError(QStringLiteral("vault_not_unlocked"), QStringLiteral("Vault not unlocked"));
    }

    const QString account = co_await journalAccount();
    MigrationRecord record = co_await m_journal->resume(account);
    // Nothing to send, so the server's vault is not read and only the mode changes. Rows that did
    // not decrypt are still reported in the outcome.
    if (folders.isEmpty() && items.isEmpty()) {
        co_await writeVaultModeChecked(m_preferences, kServerMode);
        co_return MigrationOutcome{0, unreadable, 0};
    }
    ServerVault server = co_await readServerVault(record);

    // Each item goes once: one that an earlier run recorded, or whose content the server holds
    // (sent by a run whose answer never came, or there before), is not sent again.
    HeldItems& held = server.unclaimedItems;
    // These pointers refer into items, which must stay unchanged until the sending loop below has
    // finished.
    QList<const VaultItem*> toSend;
    int alreadyThere = 0;
    for (const VaultItem& item : items) {
        if (record.items.contains(item.id)) {
            ++alreadyThere;
            continue;
        }
        if (const std::optional<VaultItem> found = held.take(forServer(item, record.folders))) {
            // Journalling the match lets a later run recognise this item by its id, without
            // comparing contents again.
            co_await m_journal->recordItem(item.id, found->id);
            record.items.insert(item.id, found->id);
            ++alreadyThere;
            continue;
        }
        toSend.append(&item);
    }
    // Progress counts from what is there already: with 4 of 10 items found, the first report is 4
    // of 10 and the next, after one creation, 5 of 10.
    int done = alreadyThere;
    m_itemsOnServer = done;
    if (done > 0) {
        logLine(kMigrationTag,
                QStringLiteral("%1 of %2 items are on the server already").arg(done).arg(total));
        progress(done, total);
    }
    for (const VaultFolder& folder : folders) {
        if (record.folders.contains(folder.id)) {
            continue;
        }
        // A folder made by a run that stopped before it recorded it is taken over, not made twice.
        QString serverId = server.unclaimedFolders.take(folder.name);
        // take() gives an empty string when no unclaimed folder has the name, and removes the one
        // it gives. Of two standalone folders with the same name, the first gets the server's
        // folder and the second gets a new one.
        if (serverId.isEmpty()) {
            serverId = (co_await m_repo->createFolder(folder.name)).id;
        }
        // Recorded before the next folder is handled, so a stop here loses at most the folder in
        // progress. The in-memory record must be filled too, as the items below take their folder
        // ids from it.
        co_await m_journal->recordFolder(folder.id, serverId);
        record.folders.insert(folder.id, serverId);
    }

    for (const VaultItem* item : toSend) {
        // The copy is built only now because record.folders has an entry for every folder read
        // above; the copy used for the comparison may have been made before its folder had a
        // server id.
        VaultItem copy = forServer(*item, record.folders);
        const VaultItem created = co_await m_repo->createCipher(std::move(copy));
        // Journalled straight after each creation, so a run that stops leaves at most one created
        // item unrecorded, which the next run looks for by content.
        co_await m_journal->recordItem(item->id, created.id);
        record.items.insert(item->id, created.id);
        ++done;
        m_itemsOnServer = done;
        progress(done, total);
    }

    // Reached only when every folder and item went through: an exception in any step above leaves
    // the mode as it was.
    co_await writeVaultModeChecked(m_preferences, kServerMode);
    // The record stays: a later move to this account sends nothing it already holds.
    logLine(
        kMigrationTag,
        QStringLiteral("%1 items on the server, %2 of them sent now").arg(total).arg(total - alreadyThere));
    co_return MigrationOutcome{total, unreadable, alreadyThere};
}

QCoro::Task<StandaloneMigrationService::ServerVault>
StandaloneMigrationService::readServerVault(const MigrationRecord& record) {
    const std::shared_ptr<VaultRepo> repo = m_repo;
    const SyncResult synced = co_await repo->sync();
    // The cached copy may miss what the last run sent: judged against it, items would go twice.
    if (synced.fromCache) {
        throw AppError(QStringLiteral("server_unreachable"));
    }
    // Iterating the record gives its values, the server ids, and not the standalone ids they are
    // stored under.
    QSet<QString> claimedItems;
    for (const QString& id : record.items) {
        claimedItems.insert(id);
    }
    QSet<QString> claimedFolders;
    for (const QString& id : record.folders) {
        claimedFolders.insert(id);
    }
    ServerVault server;
    for (const VaultFolder& folder : synced.folders) {
        // When several unclaimed server folders share a name, the first one in the sync result is
        // kept.
        if (!claimedFolders.contains(folder.id) && !server.unclaimedFolders.contains(folder.name)) {
            server.unclaimedFolders.insert(folder.name, folder.id);
        }
    }
    for (const VaultItemSummary& entry : synced.entries) {
        // An item in the server's trash is not one the vault holds: the server purges it.
        if (claimedItems.contains(entry.id) || entry.deletedDate) {
            continue;
        }
        // Matching needs the full item, so an entry whose detail cannot be loaded is left out.
        if (std::optional<VaultItem> item = repo->loadItemDetailFromRepo(entry.id)) {
            server.unclaimedItems.add(*item);
        }
    }
    co_return server;
}

const Provider<StandaloneMigrationService> StandaloneMigrationProvider{
    "StandaloneMigrationProvider", [](ProviderContainer& c) {
        // The same storage object is passed three times, once for each interface the service uses:
        // session secrets, preferences and server settings.
        return std::make_shared<StandaloneMigrationService>(
            c.read(SecureStorageProvider), c.read(SecureStorageProvider), c.read(CryptoProvider),
            c.read(VaultRepoProvider), c.read(StandaloneKeyStoreProvider), c.read(StandaloneVaultDbProvider),
            c.read(MigrationJournalProvider), c.read(SecureStorageProvider));
    }};

} // namespace kelvory
