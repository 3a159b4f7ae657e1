#include "shell/settings/app_reset.h"

#include "shell/onboarding_done.h"

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/db_crypto_init.h"
#include "core/secure_file_deleter.h"
#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/log.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/cache/local_database.h"
#include "session/server/server_config.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault_mode.h"

#include <QFileInfo>

namespace kelvory {

namespace {

const QString kResetTag = QStringLiteral("AppReset");

template <typename F> QCoro::Task<> step(const char* name, F run) {
    try {
        co_await run();
    } catch (const std::exception& e) {
        logLine(kResetTag, QString::fromLatin1(name) + QStringLiteral(" failed: ") + errorText(e));
    }
}

// The database and the companions SQLite may have left beside it.
QCoro::Task<> deleteDatabaseFiles(QString path) {
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        const QString file = path + suffix;
        if (QFileInfo::exists(file)) {
            co_await SecureFileDeleter::deleteFile(file);
        }
    }
}

} // namespace

QCoro::Task<> resetAppData(ProviderContainer& container) {
    // The vaults first, so nothing decrypted stays in memory and no job writes a database
    // while it is being deleted.
    co_await step("sign-out", [&container]() -> QCoro::Task<> {
        if (container.exists(VaultStateProvider)) {
            const auto vault = container.read(VaultStateProvider);
            co_await vault->logoutVault();
        }
    });
    co_await step("lock", [&container]() -> QCoro::Task<> {
        container.read(LockStateProvider)->lockVault();
        container.read(CryptoProvider)->wipeKeys();
        co_return;
    });
    co_await step("standalone lock", [&container]() -> QCoro::Task<> {
        if (container.exists(StandaloneVaultControllerProvider)) {
            container.read(StandaloneVaultControllerProvider)->lockStandaloneVault();
        }
        if (container.exists(StandaloneKeyStoreProvider)) {
            wipeStandaloneKeys(*container.read(StandaloneKeyStoreProvider));
        }
        co_return;
    });
    co_await step("cache database", [&container]() -> QCoro::Task<> {
        QString path = app_paths::databasesDir() + QStringLiteral("/vault_cache.db");
        if (container.exists(LocalDatabaseProvider)) {
            // Its handle is shared with every reader of the cache; closed, the next job opens
            // a new, empty file.
            const auto cache = container.read(LocalDatabaseProvider);
            const auto handle = co_await cache->openCacheDatabase();
            path = handle->path();
            co_await handle->close();
        }
        co_await deleteDatabaseFiles(path);
    });
    co_await step("standalone database", [&container]() -> QCoro::Task<> {
        QString path = standaloneDbPath();
        if (container.exists(StandaloneVaultDbProvider)) {
            const auto db = container.read(StandaloneVaultDbProvider);
            path = db->path();
            co_await db->closeStandaloneDb();
        }
        co_await deleteDatabaseFiles(path);
    });
    co_await step("secure store", [&container]() -> QCoro::Task<> {
        const auto storage = container.read(SecureStorageProvider);
        co_await storage->guard().deleteAllSecureValues();
    });
    // The database key's stored copy went with the store. Kept in memory, it would seal the
    // next cache under a key no later start can read; it is replaced as a first start makes
    // one. When that fails the key stays wiped, and writes fail rather than seal unreadably.
    co_await step("database key", [&container]() -> QCoro::Task<> {
        const auto dbCrypto = container.read(DbCryptoProvider);
        dbCrypto->wipeKey();
        co_await loadOrCreateDbKey(*dbCrypto, *container.read(SecureStorageProvider));
    });
    // Read again from the empty store: no server, signed out, no mode, introduction not done.
    container.invalidate(ServerConfigProvider);
    container.invalidate(AuthStateProvider);
    container.invalidate(vaultModeProvider);
    container.invalidate(onboardingDoneProvider);
}

} // namespace kelvory
