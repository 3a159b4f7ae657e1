#include "session/migration/standalone_migration_service.h"

#include "session/auth/account_label.h"
#include "session/vault_mode.h"

#include "platform/app_error.h"
#include "platform/log.h"

#include <algorithm>

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("StandaloneMigration");
const QString kServerMode = QStringLiteral("server");

// The server's copy of a standalone item: standalone folder ids mean nothing there, and a
// standalone item belongs to no organisation.
VaultItem forServer(const VaultItem& item, const QHash<QString, QString>& folderIds) {
    VaultItem out = item;
    out.id.clear();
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
    co_return co_await accountLabel(*m_storage, m_servers.get(), token.value_or(QString()));
}

QCoro::Task<MigrationOutcome> StandaloneMigrationService::migrateToServer(Progress progress) {
    if (!m_keys->isUnlocked()) {
        throw AppError(QStringLiteral("vault_locked"));
    }
    const QList<VaultFolder> folders = co_await m_db->readFolders(*m_keys);
    const QList<VaultItem> items = co_await m_db->readAllItems(*m_keys);
    const int rows = co_await m_db->countItems();
    const int total = static_cast<int>(items.size());
    const int unreadable = std::max(0, rows - total);
    if (unreadable > 0) {
        logLine(kTag, QStringLiteral("%1 standalone items do not decrypt and stay behind").arg(unreadable));
    }
    if ((!folders.isEmpty() || !items.isEmpty()) && !m_crypto->isUnlocked()) {
        throw AppError(QStringLiteral("vault_not_unlocked"), QStringLiteral("Vault not unlocked"));
    }

    const QString account = co_await journalAccount();
    MigrationRecord record = co_await m_journal->resume(account);
    for (const VaultFolder& folder : folders) {
        if (record.folders.contains(folder.id)) {
            continue;
        }
        const VaultFolder created = co_await m_repo->createFolder(folder.name);
        co_await m_journal->recordFolder(folder.id, created.id);
        record.folders.insert(folder.id, created.id);
    }

    int done = 0;
    for (const VaultItem& item : items) {
        done += record.items.contains(item.id) ? 1 : 0;
    }
    if (done > 0) {
        logLine(kTag, QStringLiteral("resuming after %1 of %2 items").arg(done).arg(total));
        progress(done, total);
    }
    for (const VaultItem& item : items) {
        if (record.items.contains(item.id)) {
            continue;
        }
        VaultItem copy = forServer(item, record.folders);
        const VaultItem created = co_await m_repo->createCipher(std::move(copy));
        co_await m_journal->recordItem(item.id, created.id);
        record.items.insert(item.id, created.id);
        ++done;
        progress(done, total);
    }

    co_await writeVaultModeChecked(m_preferences, kServerMode);
    co_await m_journal->clear();
    logLine(kTag, QStringLiteral("%1 items moved to the server").arg(total));
    co_return MigrationOutcome{total, unreadable};
}

const Provider<StandaloneMigrationService> StandaloneMigrationProvider{
    "StandaloneMigrationProvider", [](ProviderContainer& c) {
        return std::make_shared<StandaloneMigrationService>(
            c.read(SecureStorageProvider), c.read(SecureStorageProvider), c.read(CryptoProvider),
            c.read(VaultRepoProvider), c.read(StandaloneKeyStoreProvider), c.read(StandaloneVaultDbProvider),
            c.read(MigrationJournalProvider), c.read(SecureStorageProvider));
    }};

} // namespace kelvory
