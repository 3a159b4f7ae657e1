/*
 * Gives backup tests a standalone vault on real files, with the secret store and the save dialog
 * under the test's control. SetUp builds a provider container over both, and the accessors read
 * services from whichever container is current, so a reference taken before rebuild() must not be
 * used after it. The store, the dialog and the folders outlive a rebuild, which is how a test
 * imitates a restart. A test usually fills a vault with createVault, runs a backup or restore,
 * possibly from a file made by peerBackup, and then compares unlockedNames to learn which vault a
 * password opens.
 */
#pragma once

#include "exchange/backup/standalone_backup_service.h"

#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/private_file.h"
#include "platform/secret_store.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/peer_process.h"
#include "tests/support/tool_process.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvory::test {

// A secret store kept in a JSON file, each write a whole new file renamed into place, so a
// process killed at any point leaves the values of the last finished write.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString path) : m_path(std::move(path)) {}
    // The file is read afresh on each call, so values written by another instance or process are
    // seen. A missing key is reported as absent, which differs from a key stored with an empty
    // string.
    QCoro::Task<SecretRead> read(QString key) override {
        const QJsonObject all = load();
        if (!all.contains(key)) {
            co_return SecretRead::absent();
        }
        co_return SecretRead::found(all.value(key).toString());
    }
    // The other keys survive because the whole object is loaded, changed and written back. The
    // strings come by value, as a coroutine may outlive the references its caller passed.
    QCoro::Task<> write(QString key, QString value) override {
        QJsonObject all = load();
        all.insert(key, value);
        writePrivateFileAtomically(m_path, QJsonDocument(all).toJson());
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        QJsonObject all = load();
        all.remove(key);
        writePrivateFileAtomically(m_path, QJsonDocument(all).toJson());
        co_return;
    }
    // Deleting the file is enough, because load() treats a missing file as an empty object and
    // every key then reads as absent.
    QCoro::Task<> removeAll() override {
        QFile::remove(m_path);
        co_return;
    }
    QCoro::Task<> probe() override { co_return; }
    // A file that is missing, unreadable or not a JSON object gives an empty object instead of an
    // error, so a new store needs no set-up.
    QJsonObject load() const {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

private:
    QString m_path;
};

// The save dialog as the service reaches it; `held` keeps it open until cleared.
struct ScriptedSaveDialog final : SaveFileDialog {
    // Left unset, the dialog returns no path.
    std::optional<QString> answer;
    // Each question is recorded as "title / suggested name" on entry, before any waiting, so a
    // test can wait for one entry to know that the dialog is open.
    QStringList asked;
    bool held = false;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) override {
        asked << title + " / " + suggestedName;
        // Sleeping in a coroutine keeps the event loop running, so the test can act while the
        // dialog is up. The answer is read after the loop and may still be changed until then.
        while (held) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return answer;
    }
};

// The two passwords differ so that a successful unlock tells the original vault from a restored
// one. The non-ASCII letters in the second make the peer and the app agree on how a password is
// encoded.
inline const QString kOldPassword = QStringLiteral("old master passphrase");
inline const QString kBackupPassword = QStringLiteral("Ünïcode backup passphrase");

// A standalone vault on a real file in private app folders, its secrets in `store`.
class BackupTestBase : public PrivateAppDirs {
protected:
    QTemporaryDir files;
    // Held as the interface, so a test can put another store here, such as FileSecretStore, and
    // call rebuild() to use it.
    std::shared_ptr<SecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ScriptedSaveDialog> saveDialog = std::make_shared<ScriptedSaveDialog>();
    std::unique_ptr<ProviderContainer> container;

    void SetUp() override {
        PrivateAppDirs::SetUp();
        QDir().mkpath(dir.filePath(QStringLiteral("tmp"))); // the system's temporary folder
        rebuild();
    }
    // The container goes first, so its services are gone before the base class takes down the
    // folders they work on. Clearing the restore hook keeps it from reaching the next test.
    void TearDown() override {
        container.reset();
        setRestoreStepHookForTesting({});
        PrivateAppDirs::TearDown();
    }
    // A fresh container over the same files and store: what the next start of the app sees.
    void rebuild() {
        // Resetting first matters: the assignment below would build the new container before
        // destroying the old one, leaving two alive over the same files.
        container.reset();
        std::vector<ProviderOverride> overrides{
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)),
            ProviderOverride::withValue<SaveFileDialog>(saveFileDialogProvider, saveDialog)};
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }

    StandaloneBackupService& backups() { return *container->read(standaloneBackupServiceProvider); }
    StandaloneVaultController& vault() { return *container->read(StandaloneVaultControllerProvider); }
    StandaloneUnlockNotifier& unlocker() { return *container->read(StandaloneUnlockNotifierProvider); }
    std::shared_ptr<const SessionSecrets> secrets() { return container->read(SecureStorageProvider); }

    // Reads the store directly, past the container, and so shows what was really kept. An absent
    // key gives no value, a stored empty string gives an empty one.
    std::optional<QString> stored(const char* key) {
        const SecretRead r = await(store->read(QString::fromLatin1(key)));
        return r.isFound() ? std::optional<QString>(r.value) : std::nullopt;
    }

    // The vault is left unlocked, and an item called "Kept" gets the notes "Kept notes". A failed
    // ASSERT leaves this helper alone; the calling test carries on.
    void createVault(const QString& password, const QStringList& names) {
        await(unlocker().createStandaloneVault(password));
        ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(unlocker().state()));
        for (const QString& name : names) {
            await(vault().saveStandaloneItem(noteItem(QString(), name, name + " notes")));
        }
    }

    // The item names the vault shows after an unlock with the password; empty when it fails.
    QStringList unlockedNames(const QString& password) {
        // Locking first makes the result depend on the given password and not on a vault that was
        // already open. After a success the vault stays unlocked. An empty vault also gives an
        // empty list, so tests should put at least one item in.
        vault().lockStandaloneVault();
        await(unlocker().unlockStandaloneVault(password));
        if (!std::holds_alternative<StandaloneUnlockDone>(unlocker().state())) {
            return {};
        }
        await(vault().loadAllItems());
        QStringList names;
        const StandaloneVaultState state = vault().state(); // a copy: keep it while reading
        for (const auto& item : std::get<StandaloneVaultLoaded>(state).items) {
            names << item->name;
        }
        // The order of the vault's items does not matter to callers, but an expected list must be
        // written in sorted order.
        names.sort();
        return names;
    }

    // A backup made elsewhere by the independent peer: its own salt, password and items, the
    // keys added with the sqlite3 tool.
    struct PeerBackup {
        QString path;
        QString salt;
        QString verifier;
    };
    PeerBackup peerBackup(const QString& name, const QStringList& itemNames, int version = 2,
                          const QStringList& folderNames = {}) {
        PeerBackup out;
        out.path = files.filePath(name);
        out.salt = QStringLiteral("00112233445566778899aabbccddeeff");
        nlohmann::json spec{{"items", nlohmann::json::array()}, {"folders", nlohmann::json::array()}};
        // One counter serves items and folders: two items and one folder get the ids peer-1,
        // peer-2 and folder-3.
        int n = 0;
        for (const QString& item : itemNames) {
            spec["items"].push_back({{"id", "peer-" + std::to_string(++n)},
                                     {"type", 1},
                                     {"name", item.toStdString()},
                                     {"notes", "n"}});
        }
        for (const QString& folder : folderNames) {
            spec["folders"].push_back(
                {{"id", "folder-" + std::to_string(++n)}, {"name", folder.toStdString()}});
        }
        const QString specPath = files.filePath(name + ".json");
        QFile f(specPath);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(spec.dump()));
        // Closing flushes the specification to disk before the peer process opens it.
        f.close();
        const nlohmann::json written = runPeer(QStringLiteral("standalone_vault_peer.py"),
                                               {QStringLiteral("write"), out.path, kBackupPassword, out.salt,
                                                specPath, QString::number(version)});
        out.verifier = QString::fromStdString(written["verifier"].get<std::string>());
        // The peer writes the vault tables; salt and verifier are added here so that the file can
        // be restored without the secrets of the device that made it. The verifier is the one the
        // peer reported for this password and salt.
        sql(out.path, "CREATE TABLE backup_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL); "
                      "INSERT INTO backup_meta VALUES ('salt', '" +
                          out.salt + "'), ('verifier', '" + out.verifier + "');");
        return out;
    }

    // The sqlite3 tool's output for statements on a file; a failing run fails the test.
    static QString sql(const QString& path, const QString& statements) {
        const ToolResult r =
            runTool(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path}, statements.toUtf8());
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out).trimmed();
    }

    // A file that cannot be opened gives the same empty result as an empty file.
    static QByteArray bytesOf(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace kelvory::test
