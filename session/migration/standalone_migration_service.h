#pragma once

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "platform/provider_container.h"
#include "session/migration/migration_journal.h"
#include "session/vault/vault_repo.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kelvory {

struct MigrationOutcome {
    int total = 0;      // items on the server for this vault, those of earlier runs included
    int unreadable = 0; // standalone rows that did not decrypt and stayed behind
};

// Moves the open standalone vault to the signed-in server account: its folders first (the
// server gives them new ids), then every item with its folder mapped, then the vault mode
// "server". The standalone vault is only read. What was sent is journalled, so a run that
// stopped on a failure resumes with the next item when started again.
class StandaloneMigrationService {
public:
    using Progress = std::function<void(int done, int total)>;

    StandaloneMigrationService(std::shared_ptr<const SessionSecrets> storage,
                               std::shared_ptr<const UiPreferences> preferences,
                               std::shared_ptr<Crypto> crypto, std::shared_ptr<VaultRepo> repo,
                               std::shared_ptr<StandaloneKeyStore> keys,
                               std::shared_ptr<StandaloneVaultDb> db,
                               std::shared_ptr<MigrationJournal> journal,
                               std::shared_ptr<const ServerSettings> servers = nullptr);

    // progress gets (items done, items in total) after each item created on the server, and
    // once before the first one when a resumed run starts with items already sent.
    // Throws "vault_locked" when the standalone vault is not open, "vault_not_unlocked" when
    // the server account's keys are not in memory, and the first failure of a folder or an
    // item as it came (the vault mode then stays as it was).
    QCoro::Task<MigrationOutcome> migrateToServer(Progress progress);

private:
    QCoro::Task<QString> journalAccount() const;

    std::shared_ptr<const SessionSecrets> m_storage;
    std::shared_ptr<const UiPreferences> m_preferences;
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<VaultRepo> m_repo;
    std::shared_ptr<StandaloneKeyStore> m_keys;
    std::shared_ptr<StandaloneVaultDb> m_db;
    std::shared_ptr<MigrationJournal> m_journal;
    std::shared_ptr<const ServerSettings> m_servers;
};

extern const Provider<StandaloneMigrationService> StandaloneMigrationProvider;

} // namespace kelvory
