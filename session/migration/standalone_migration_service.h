#pragma once

#include "core/crypto.h"
#include "core/held_items.h"
#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "platform/provider_container.h"
#include "session/migration/migration_journal.h"
#include "session/vault/vault_repo.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

struct MigrationOutcome {
    int total = 0;        // items on the server for this vault, those of earlier runs included
    int unreadable = 0;   // standalone rows that did not decrypt and stayed behind
    int alreadyThere = 0; // items not sent, since the server held them before this run
};

// Moves the open standalone vault to the signed-in server account: its folders first (the
// server gives them new ids), then every item with its folder mapped, then the vault mode
// "server". The standalone vault is only read. Each item goes to the server once: what was
// sent is journalled and the journal kept after a finished run, and an item the journal does
// not name is first looked for in the server's vault by its content, as the imports judge an
// item already there (HeldItems), so the item of an answer that never came, or of a run killed
// before it journalled it, is not sent again. A folder the journal does not name takes over a
// server folder of its name that no other standalone folder has.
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

    // progress gets (items on the server, items in total) after each item created on the
    // server, and once before the first one when the run finds items on the server already.
    // Throws "vault_locked" when the standalone vault is not open, "vault_not_unlocked" when
    // the server account's keys are not in memory, "server_unreachable" when the server's
    // vault cannot be read, and the first failure of a folder or an item as it came (the vault
    // mode then stays as it was).
    QCoro::Task<MigrationOutcome> migrateToServer(Progress progress);

    // How many of the vault's items the last run found or put on the server before it ended;
    // none when it ended before it could tell.
    std::optional<int> itemsOnServer() const { return m_itemsOnServer; }

private:
    // The server's folders (by name) and items that the journal names for no standalone one.
    struct ServerVault {
        QHash<QString, QString> unclaimedFolders;
        HeldItems unclaimedItems;
    };
    QCoro::Task<ServerVault> readServerVault(const MigrationRecord& record);
    QCoro::Task<QString> journalAccount() const;

    std::shared_ptr<const SessionSecrets> m_storage;
    std::shared_ptr<const UiPreferences> m_preferences;
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<VaultRepo> m_repo;
    std::shared_ptr<StandaloneKeyStore> m_keys;
    std::shared_ptr<StandaloneVaultDb> m_db;
    std::shared_ptr<MigrationJournal> m_journal;
    std::shared_ptr<const ServerSettings> m_servers;
    std::optional<int> m_itemsOnServer;
};

extern const Provider<StandaloneMigrationService> StandaloneMigrationProvider;

} // namespace kelvory
