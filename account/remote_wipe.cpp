/*
 * Erases the vault data on this device when the server orders it. checkOnce() is the way in: it
 * starts runWipeCheck() or joins a run already under way through a shared WipeCheckRun. The check
 * looks at the vault mode, the device status and the connection before it acknowledges the order
 * and calls wipeLocalData(). The wipe clears the keys in memory first, then the database, the
 * temporary files and the secure store, each in its own try block so that a failure in one does
 * not keep the next from running.
 */
#include "account/remote_wipe.h"

#include "account/devices_repository.h"

#include "core/crypto.h"
#include "core/secure_file_deleter.h"
#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "platform/app_error.h"
#include "platform/log.h"
#include "session/auth/lock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"

#include <QFileInfo>

#include <QCoroSignal>

namespace kelvory {

namespace {
const QString kWipeTag = QStringLiteral("RemoteWipe");
const QString kGateTag = QStringLiteral("RemoteWipeGate");
} // namespace

// The exists() tests leave out objects that were never created, since those hold nothing in memory
// to clear.
void RemoteWipe::clearKeys() {
    // Locking empties the server vault's decrypted state as well as its keys.
    if (m_container.exists(LockStateProvider)) {
        m_container.read(LockStateProvider)->lockVault();
    }
    m_container.read(CryptoProvider)->wipeKeys();
    if (m_container.exists(StandaloneVaultControllerProvider)) {
        m_container.read(StandaloneVaultControllerProvider)->lockStandaloneVault();
    }
    if (m_container.exists(StandaloneKeyStoreProvider)) {
        wipeStandaloneKeys(*m_container.read(StandaloneKeyStoreProvider));
    }
}

QCoro::Task<bool> RemoteWipe::wipeLocalData() {
    bool result = false;
    try {
        clearKeys();
    } catch (const std::exception& e) {
        logLine(kWipeTag, QStringLiteral("clearKeys failed: ") + errorText(e));
    }
    try {
        // The default path serves when no database object exists; otherwise the object names the
        // file it has open.
        QString path = standaloneDbPath();
        if (m_container.exists(StandaloneVaultDbProvider)) {
            // An open connection would go on writing into the deleted file.
            const auto db = m_container.read(StandaloneVaultDbProvider);
            path = db->path();
            co_await db->closeStandaloneDb();
        }
        result = co_await wipeVaultDatabaseFiles(path);
    } catch (const std::exception& e) {
        logLine(kWipeTag, QStringLiteral("vault DB wipe failed: ") + errorText(e));
        result = false;
    }
    try {
        co_await SecureFileDeleter::cleanTempDir();
    } catch (const std::exception& e) {
        logLine(kWipeTag, QStringLiteral("cleanTempDir failed: ") + errorText(e));
    }
    // Turns true only after deleteAllSecureValues() has come back. An exception on the way leaves
    // it false, and the wipe then reports false even when the database files are gone.
    bool storeCleared = false;
    try {
        const auto storage = m_container.read(SecureStorageProvider);
        co_await storage->guard().deleteAllSecureValues();
        storeCleared = true;
    } catch (const std::exception& e) {
        logLine(kWipeTag, QStringLiteral("secure storage deleteAll failed: ") + errorText(e));
    }
    co_return result&& storeCleared;
}

QCoro::Task<bool> RemoteWipe::wipeVaultDatabaseFiles(QString path) {
    if (!QFileInfo::exists(path)) {
        co_return true;
    }
    // The companions are tried even when this returns false. For "v.db" they are "v.db-wal",
    // "v.db-shm" and "v.db-journal".
    const bool deleted = co_await SecureFileDeleter::deleteFile(path, 3);
    for (const QString& suffix :
         {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        const QString companion = path + suffix;
        if (QFileInfo::exists(companion)) {
            co_await SecureFileDeleter::deleteFile(companion, 1);
        }
    }
    co_return deleted;
}

// One run of the check, shared by every caller that asks while it is under way.
class WipeCheckRun : public QObject {
    Q_OBJECT
public:
    // Empty while the run is under way. Waiters test this value and use the signal only to wake
    // up.
    std::optional<bool> result;
signals:
    void finished();
};

// Three overlapping calls lead to one runWipeCheck() and get the same answer; a call made after
// the run has ended starts a new one.
QCoro::Task<bool> AccountRemoteWipeGate::checkOnce() {
    if (m_pending) {
        // This copy keeps the run alive for the waiter after the first caller has reset m_pending.
        const std::shared_ptr<WipeCheckRun> pending = m_pending;
        while (!pending->result) {
            co_await qCoro(pending.get(), &WipeCheckRun::finished);
        }
        co_return *pending->result;
    }
    const auto pending = std::make_shared<WipeCheckRun>();
    m_pending = pending;
    bool result = false;
    try {
        result = co_await runWipeCheck();
    } catch (const std::exception& e) {
        logLine(kGateTag, QStringLiteral("unexpected error: ") + errorText(e));
        result = false;
    }
    // The order matters: the result is set before the signal, so a woken waiter finds it and
    // leaves its loop, and m_pending is cleared before the signal, so a call made from a resumed
    // waiter starts a fresh check.
    pending->result = result;
    if (m_pending == pending) {
        m_pending.reset();
    }
    emit pending->finished();
    co_return result;
}

QCoro::Task<bool> AccountRemoteWipeGate::runWipeCheck() {
    // A standalone vault has no server that could order its wipe.
    const std::optional<QString> mode = co_await currentVaultMode(m_container);
    // An empty mode compares unequal and goes on to the server, so only an explicit "standalone"
    // stops here.
    if (mode == QLatin1String("standalone")) {
        co_return false;
    }
    const auto devices = m_container.read(DevicesRepositoryProvider);
    const std::optional<DeviceStatus> status = co_await devices->fetchOwnDeviceStatus();
    if (!status || !status->wipeRequired) {
        co_return false;
    }
    if (!status->overVerifiedTls) {
        // Anyone on the path could send that answer over plain HTTP.
        logLine(kGateTag,
                QStringLiteral("wipe order ignored: it did not come over a verified TLS connection"));
        co_return false;
    }
    logLine(kGateTag, QStringLiteral("wipe required → executing local wipe"));
    // Sent first, while the device identifier is still stored; a failure does not stop the wipe.
    co_await devices->acknowledgeWipe();
    const auto wipe = m_container.read(RemoteWipeProvider);
    const bool wiped = co_await wipe->wipeLocalData();
    co_return wiped;
}

const Provider<RemoteWipe> RemoteWipeProvider{
    "RemoteWipeProvider", [](ProviderContainer& c) { return std::make_shared<RemoteWipe>(c); }};

} // namespace kelvory

#include "remote_wipe.moc"
