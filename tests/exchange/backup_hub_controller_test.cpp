// The hub's one busy flag: while a backup, a restore or a migration runs, none of the three
// starts; a restore whose password question is cancelled changes nothing.
#include "exchange/backup/backup_hub_controller.h"

#include "tests/exchange/backup_fixture.h"
#include "tests/support/failures.h"

#include "platform/app_paths.h"
#include "session/auth/session_ui.h"

#include <QDir>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Tries the passwords in order and closes on the first that passes; cancels after the last.
struct ScriptedPasswordUi final : SessionUi {
    QStringList passwords;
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

class BackupHubControllerTest : public BackupTestBase {
protected:
    std::shared_ptr<ScriptedPasswordUi> ui = std::make_shared<ScriptedPasswordUi>();
    void SetUp() override {
        BackupTestBase::SetUp();
        std::vector<ProviderOverride> overrides{
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)),
            ProviderOverride::withValue<SaveFileDialog>(saveFileDialogProvider, saveDialog),
            ProviderOverride::withValue<SessionUi>(SessionUiProvider, ui)};
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    BackupHubController& hub() { return *container->read(backupHubControllerProvider); }
};

} // namespace

TEST_F(BackupHubControllerTest, WhileOneActionRunsTheOthersAreRefused) {
    createVault(kOldPassword, {"Kept"});
    const auto peer = peerBackup(QStringLiteral("peer.db"), {"Other"});
    saveDialog->answer = files.filePath("held.db");
    saveDialog->held = true;
    Started<QString> backup(hub().createStandaloneBackup());
    spinUntil([&] { return saveDialog->asked.size() == 1; });

    EXPECT_TRUE(hub().busy());
    EXPECT_EQ(hub().activity(), HubActivity::backingUp);
    EXPECT_EQ(failureOf([&] { await(hub().createStandaloneBackup()); }).code, "backup_hub_busy");
    EXPECT_EQ(failureOf([&] { await(hub().restoreStandaloneBackup(peer.path, nullptr)); }).code,
              "backup_hub_busy");
    EXPECT_EQ(failureOf([&] { await(hub().migrateStandaloneVaultToServer()); }).code, "backup_hub_busy");
    EXPECT_EQ(ui->asked, 0);

    saveDialog->held = false;
    EXPECT_EQ(backup.result(), files.filePath("held.db"));
    EXPECT_FALSE(hub().busy());

    // The question cancelled: nothing is swapped, the vault stays open.
    ui->passwords = {"wrong"};
    EXPECT_FALSE(await(hub().restoreStandaloneBackup(peer.path, nullptr)));
    EXPECT_FALSE(hub().busy());
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(vault().state()));
    EXPECT_EQ(QDir(app_paths::appDataDir()).entryList({"*.incoming", "*.restore"}, QDir::Files),
              QStringList{});
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Kept"});

    ui->passwords = {kBackupPassword};
    EXPECT_TRUE(await(hub().restoreStandaloneBackup(peer.path, nullptr)));
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(vault().state()));
    EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{"Other"});
}

TEST_F(BackupHubControllerTest, ARestoreTheVaultWasLockedUnderAsksNothingAndReplacesNothing) {
    // The auto-lock can come while the open dialog is up: the restore then runs on a locked vault.
    createVault(kOldPassword, {"Kept"});
    const auto peer = peerBackup(QStringLiteral("peer.db"), {"Other"});
    vault().lockStandaloneVault();
    ui->passwords = {kBackupPassword};
    EXPECT_EQ(failureOf([&] { await(hub().restoreStandaloneBackup(peer.path, nullptr)); }).code,
              "vault_locked");
    EXPECT_EQ(ui->asked, 0);
    EXPECT_FALSE(hub().busy());
    EXPECT_EQ(QDir(app_paths::appDataDir()).entryList({"*.incoming", "*.restore"}, QDir::Files),
              QStringList{});
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Kept"});
}
