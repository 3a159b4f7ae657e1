// The hub's one busy flag: while a backup, a restore or a migration runs, none of the three
// starts, nor a backup or restore of the cloud page; a restore whose password question is
// cancelled changes nothing. Backups that overlap each other or a lock.
#include "exchange/backup/backup_hub_controller.h"
#include "exchange/cloud/cloud_backup_clients.h"
#include "exchange/cloud/cloud_backup_controller.h"

#include "tests/exchange/backup_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/failures.h"

#include "platform/app_paths.h"
#include "session/auth/session_ui.h"

#include <QCoroTimer>
#include <QDir>

#include <atomic>
#include <thread>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Tries the passwords in order and closes on the first that passes; cancels after the last.
struct ScriptedPasswordUi final : SessionUi {
    // An empty list cancels the question at once, without a check.
    QStringList passwords;
    // Counts questions, not passwords tried, so zero proves that an action ended before it reached
    // the user.
    int asked = 0;
    QCoro::Task<std::optional<bool>> askMasterPassword(QPointer<QObject>, PasswordCheck check) override {
        ++asked;
        for (const QString& p : passwords) {
            const bool ok = co_await check(p);
            if (ok) {
                co_return true;
            }
        }
        co_return std::nullopt;
    }
};

// A cloud service in memory: its download waits while `held`, its uploads are kept.
struct HeldCloud final : CloudBackupProvider {
    // One class plays each of the cloud services, told apart by the type it is given.
    explicit HeldCloud(CloudProviderType k) : type(k) {}
    CloudProviderType type;
    bool held = false;
    // Set when a download begins and not cleared afterwards, so false means that none was ever
    // started on this service.
    bool downloading = false;
    QByteArray stored;
    std::vector<QByteArray> uploads;
    CloudProviderType kind() const override { return type; }
    QCoro::Task<> connect() override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<bool> isConnected() override { co_return true; }
    QCoro::Task<QString> upload(QByteArray content) override {
        // Kept before returning, so an empty list proves that no content was handed to the
        // service.
        uploads.push_back(content);
        co_return QStringLiteral("uploaded");
    }
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups() override { co_return {}; }
    QCoro::Task<QByteArray> download(QString) override {
        downloading = true;
        // The wait gives control back to the event loop, so a test can try other actions while the
        // download is open. The requested id is ignored: the answer is whatever `stored` holds
        // once the wait ends.
        while (held) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        co_return stored;
    }
};

// Holds the one SQLite worker until released: whatever a backup queues there waits.
class HeldSqliteWorker {
public:
    // The job needs m_release, which is ready because members are initialised in declaration
    // order; keep it declared before m_job. The job captures its own shared copy, so the flag
    // stays valid for the worker even after this object is gone.
    explicit HeldSqliteWorker(const std::shared_ptr<SqliteDatabase>& db)
        : m_job(db->run([release = m_release](SqliteConnection&) {
              while (!release->load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })) {}
    // Releases the worker also when a failed ASSERT ends the test early; otherwise the job would
    // loop forever and block everything queued behind it.
    ~HeldSqliteWorker() { release(); }
    void release() { m_release->store(true); }

private:
    std::shared_ptr<std::atomic_bool> m_release = std::make_shared<std::atomic_bool>(false);
    Started<> m_job;
};

// Adds the password question and the cloud services to the base fixture's overrides, so the hub
// and the cloud page run over the same vault and one container.
class BackupHubControllerTest : public BackupTestBase {
protected:
    std::shared_ptr<ScriptedPasswordUi> ui = std::make_shared<ScriptedPasswordUi>();
    // The same objects as the container's clients, kept under their concrete type so that tests
    // can hold them and look at their uploads.
    std::map<CloudProviderType, std::shared_ptr<HeldCloud>> clouds;
    void SetUp() override {
        BackupTestBase::SetUp();
        std::map<CloudProviderType, std::shared_ptr<CloudBackupProvider>> clients;
        for (CloudProviderType kind : kCloudProviderTypes) {
            clouds[kind] = std::make_shared<HeldCloud>(kind);
            clients[kind] = clouds[kind];
        }
        std::vector<ProviderOverride> overrides{
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)),
            ProviderOverride::withValue<SaveFileDialog>(saveFileDialogProvider, saveDialog),
            ProviderOverride::withValue<SessionUi>(SessionUiProvider, ui),
            ProviderOverride::withValue(cloudBackupClientsProvider,
                                        std::make_shared<CloudBackupClients>(std::move(clients)))};
        // Replaces the container that the base SetUp built. Calling rebuild() in these tests would
        // lose the overrides for the password question and the cloud clients.
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    BackupHubController& hub() { return *container->read(backupHubControllerProvider); }
    CloudBackupController& cloud() { return *container->read(cloudBackupControllerProvider); }
    HeldCloud& dropbox() { return *clouds[CloudProviderType::dropbox]; }
    HeldCloud& mega() { return *clouds[CloudProviderType::mega]; }
    // Gives the database the open vault works on, so holding its worker stalls the vault's own
    // copies.
    std::shared_ptr<SqliteDatabase> liveDb() {
        return await(container->read(StandaloneVaultDbProvider)->openStandaloneDb());
    }
    bool tempFolderEmpty() {
        // Hidden and system entries count too, so a leftover temporary file with a leading dot is
        // not missed.
        return QDir(app_paths::appTempDirPath())
            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // A backup as a restore would take it: inspected, and the items it holds.
    QString itemCount(const QByteArray& backup) {
        // Each call writes a new file, check-1.db and then check-2.db, so looking at one backup
        // cannot overwrite another.
        const QString path = files.filePath(QStringLiteral("check-%1.db").arg(++m_checked));
        writePrivateFileAtomically(path, backup);
        // The inspection throws on a file that a restore would refuse, so a count is backed by the
        // app's own check as well as by the sqlite3 tool.
        EXPECT_NO_THROW(inspectVaultBackup(path));
        return sql(path, "SELECT count(*) FROM items");
    }

private:
    int m_checked = 0;
};

} // namespace

// Keeps a backup open at its save dialog, tries the other actions against it, then lets it finish
// and checks that the hub is free again for a cancelled and for a completed restore.
TEST_F(BackupHubControllerTest, WhileOneActionRunsTheOthersAreRefused) {
    createVault(kOldPassword, {"Kept"});
    const auto peer = peerBackup(QStringLiteral("peer.db"), {"Other"});
    saveDialog->answer = files.filePath("held.db");
    saveDialog->held = true;
    Started<QString> backup(hub().createStandaloneBackup());
    // The recorded question marks the moment when the backup is certainly under way and waiting.
    spinUntil([&] { return saveDialog->asked.size() == 1; });

    EXPECT_TRUE(hub().busy());
    EXPECT_EQ(hub().activity(), HubActivity::backingUp);
    EXPECT_EQ(failureOf([&] { await(hub().createStandaloneBackup()); }).code, "backup_hub_busy");
    EXPECT_EQ(failureOf([&] { await(hub().restoreStandaloneBackup(peer.path, nullptr)); }).code,
              "backup_hub_busy");
    EXPECT_EQ(failureOf([&] { await(hub().migrateStandaloneVaultToServer()); }).code, "backup_hub_busy");
    // The refused restore ended before the password question, so the busy check comes ahead of
    // anything the user sees.
    EXPECT_EQ(ui->asked, 0);

    saveDialog->held = false;
    // The waiting backup still returns its path, so the refused calls did not disturb it or clear
    // its busy state.
    EXPECT_EQ(backup.result(), files.filePath("held.db"));
    EXPECT_FALSE(hub().busy());

    // The question cancelled: nothing is swapped, the vault stays open.
    ui->passwords = {"wrong"};
    // A cancelled question is an ordinary outcome, reported as false and not as a failure. The one
    // wrong password is checked, turned down, and the scripted user then gives up.
    EXPECT_FALSE(await(hub().restoreStandaloneBackup(peer.path, nullptr)));
    EXPECT_FALSE(hub().busy());
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(vault().state()));
    // A restore that stopped halfway would leave files with these endings beside the vault.
    EXPECT_EQ(QDir(app_paths::appDataDir()).entryList({"*.incoming", "*.restore"}, QDir::Files),
              QStringList{});
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Kept"});

    ui->passwords = {kBackupPassword};
    EXPECT_TRUE(await(hub().restoreStandaloneBackup(peer.path, nullptr)));
    // A finished restore leaves the vault locked, because its contents now belong to the backup's
    // password.
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(vault().state()));
    EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{"Other"});
}

TEST_F(BackupHubControllerTest, ARestoreTheVaultWasLockedUnderAsksNothingAndReplacesNothing) {
    // The auto-lock can come while the open dialog is up: the restore then runs on a locked vault.
    createVault(kOldPassword, {"Kept"});
    const auto peer = peerBackup(QStringLiteral("peer.db"), {"Other"});
    vault().lockStandaloneVault();
    // The right password is ready, so the refusal cannot be put down to a wrong one.
    ui->passwords = {kBackupPassword};
    EXPECT_EQ(failureOf([&] { await(hub().restoreStandaloneBackup(peer.path, nullptr)); }).code,
              "vault_locked");
    // The lock is noticed before the question, so the user is not asked for a password that would
    // be of no use.
    EXPECT_EQ(ui->asked, 0);
    EXPECT_FALSE(hub().busy());
    EXPECT_EQ(QDir(app_paths::appDataDir()).entryList({"*.incoming", "*.restore"}, QDir::Files),
              QStringList{});
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Kept"});
}

TEST_F(BackupHubControllerTest, OneBackupOrRestoreRunsAtATimeAcrossTheHubAndTheCloud) {
    createVault(kOldPassword, {"Kept"});
    // The bytes are what the fake service will hand out; the file itself stays in the folder and
    // is offered to the hub further down as a local backup.
    dropbox().stored = bytesOf(peerBackup(QStringLiteral("dropbox.db"), {"From Dropbox"}).path);
    mega().stored = bytesOf(peerBackup(QStringLiteral("mega.db"), {"From MEGA"}).path);
    ui->passwords = {kBackupPassword};
    saveDialog->answer = files.filePath("hub.db");

    // A cloud restore holds the one activity from its download on.
    dropbox().held = true;
    Started<bool> restore(cloud().restoreFromCloud(CloudProviderType::dropbox, "id", nullptr));
    // Waits until the restore has reached the download, where `held` stops it; from there the
    // refusals below are certain to meet a running action.
    spinUntil([&] { return dropbox().downloading; });
    EXPECT_TRUE(hub().busy());
    EXPECT_TRUE(cloud().backupOrRestoreRunning());
    EXPECT_EQ(failureOf([&] { await(hub().createStandaloneBackup()); }).code, "backup_hub_busy");
    EXPECT_EQ(
        failureOf([&] { await(hub().restoreStandaloneBackup(files.filePath("dropbox.db"), nullptr)); }).code,
        "backup_hub_busy");
    EXPECT_EQ(
        failureOf([&] { await(cloud().restoreFromCloud(CloudProviderType::mega, "id", nullptr)); }).code,
        "backup_hub_busy");
    EXPECT_EQ(failureOf([&] { await(cloud().backupToCloud(CloudProviderType::mega)); }).code,
              "backup_hub_busy");
    // The refused cloud calls must not have touched the service, neither fetching a backup nor
    // sending one, and the refused hub backup must not have opened its dialog.
    EXPECT_FALSE(mega().downloading);
    EXPECT_TRUE(mega().uploads.empty());
    EXPECT_TRUE(saveDialog->asked.isEmpty());
    dropbox().held = false;
    EXPECT_TRUE(restore.result());
    EXPECT_FALSE(hub().busy());
    // The temporary files may go a little after the result arrives, so the folder is polled
    // instead of checked once.
    EXPECT_TRUE(eventually([&] { return tempFolderEmpty(); }));
    // The vault now opens with the backup's password and shows the Dropbox item, so the restore
    // that held the activity was the one that took effect.
    EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{"From Dropbox"});

    // A file backup of the hub holds it as well.
    saveDialog->held = true;
    Started<QString> backup(hub().createStandaloneBackup());
    // The dialog had recorded no question up to here, so the first entry belongs to this backup.
    spinUntil([&] { return saveDialog->asked.size() == 1; });
    EXPECT_TRUE(cloud().backupOrRestoreRunning());
    EXPECT_EQ(failureOf([&] { await(cloud().backupToCloud(CloudProviderType::dropbox)); }).code,
              "backup_hub_busy");
    EXPECT_EQ(
        failureOf([&] { await(cloud().restoreFromCloud(CloudProviderType::mega, "id", nullptr)); }).code,
        "backup_hub_busy");
    saveDialog->held = false;
    EXPECT_EQ(backup.result(), files.filePath("hub.db"));
    EXPECT_TRUE(dropbox().uploads.empty());
    EXPECT_FALSE(mega().downloading);
    // The file backup and the refused restore both leave the restored vault as it was.
    EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{"From Dropbox"});
}

TEST_F(BackupHubControllerTest, TwoSnapshotsAtOnceEachHoldTheWholeVault) {
    createVault(kOldPassword, {"One", "Two", "Three"});
    // The worker is held before the snapshots start, so neither can finish before the other has
    // begun.
    std::optional<HeldSqliteWorker> worker(liveDb());
    Started<QByteArray> first(backups().snapshotStandaloneVault());
    Started<QByteArray> second(backups().snapshotStandaloneVault());
    worker.reset(); // both are under way: they meet on the worker
    // Three items in each copy show that the snapshots did not share or cut short one temporary
    // file.
    EXPECT_EQ(itemCount(first.result()), "3");
    EXPECT_EQ(itemCount(second.result()), "3");
    EXPECT_TRUE(eventually([&] { return tempFolderEmpty(); }));
}

// Runs the same lock at three points of a backup, then a file backup and a cloud backup without a
// lock, to show that the earlier failures left nothing stuck.
TEST_F(BackupHubControllerTest, ALockDuringABackupEndsItAsLockedAndHandsNothingOn) {
    createVault(kOldPassword, {"Kept"});
    enum class Where { copying, choosingTheFile, copyingForTheCloud };
    struct Case {
        const char* name;
        Where where;
    };
    const std::vector<Case> cases{{"while the vault is copied", Where::copying},
                                  {"while the file is chosen", Where::choosingTheFile},
                                  {"while the vault is copied for the cloud", Where::copyingForTheCloud}};
    const QString target = files.filePath("locked.db");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HeldSqliteWorker> worker;
        // The two copying cases stop at the worker. The dialog case must get through its copy
        // first, so the worker stays free and the dialog is held instead.
        if (c.where != Where::choosingTheFile) {
            worker.emplace(liveDb());
        }
        saveDialog->held = c.where == Where::choosingTheFile;
        saveDialog->answer = target;
        // Emptied for each round, so that one recorded question below means this round's dialog.
        saveDialog->asked.clear();
        std::optional<Started<QString>> backup;
        if (c.where == Where::copyingForTheCloud) {
            backup.emplace(cloud().backupToCloud(CloudProviderType::dropbox));
        } else {
            backup.emplace(hub().createStandaloneBackup());
        }
        if (c.where == Where::choosingTheFile) {
            spinUntil([&] { return saveDialog->asked.size() == 1; });
        }
        // The lock comes before the releases: the stalled backup then resumes on a vault that is
        // already locked, which is the situation under test.
        vault().lockStandaloneVault();
        worker.reset();
        saveDialog->held = false;
        // The failure is kept in the started task and comes out when its result is read.
        EXPECT_EQ(failureOf([&] { backup->result(); }).code, "vault_locked");
        // The three rounds share one target, so a file left behind by any of them would show up
        // here.
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(dropbox().uploads.empty());
        EXPECT_FALSE(hub().busy());
        EXPECT_TRUE(eventually([&] { return tempFolderEmpty(); }));
        // Besides proving that the items survived, this unlocks the vault again, which the next
        // round needs in order to begin its backup.
        EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Kept"});
    }
    // Unlocked and left alone, both backups go through whole.
    saveDialog->answer = target; // the dialog hands its answer over once
    EXPECT_EQ(await(hub().createStandaloneBackup()), target);
    EXPECT_EQ(itemCount(bytesOf(target)), "1");
    await(cloud().backupToCloud(CloudProviderType::dropbox));
    // Exactly one upload in the whole test means that the locked rounds sent nothing. The check
    // must stop the test on failure because the next line reads the first element.
    ASSERT_EQ(dropbox().uploads.size(), 1u);
    EXPECT_EQ(itemCount(dropbox().uploads[0]), "1");
}
