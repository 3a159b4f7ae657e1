// A restore that fails on a real full disk: undone before its failure is shown, so the old
// vault, and what the user does in it afterwards, outlives the next start.
#include "tests/exchange/backup_fixture.h"
#include "tests/support/failures.h"
#include "tests/support/small_disk.h"

#include "platform/app_paths.h"

#include <QDir>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class FailedRestoreChild : public BackupTestBase {};
class FailedRestoreTest : public BackupTestBase {};

} // namespace

// Run only as the child of the test below, in a mount namespace of its own.
TEST_F(FailedRestoreChild, OnAFullDisk) {
    if (!inOwnMountNamespace()) {
        GTEST_SKIP() << "run by FailedRestoreTest";
    }
    const QString folder = files.filePath("disk");
    SmallDisk vaultDisk(folder, 16 * 1024 * 1024);
    ASSERT_TRUE(vaultDisk.mounted());
    // The persistent store on a small disk of its own: the one that fills. Closing the vault
    // file frees a block of its disk (its lock goes), which would make room for the keys.
    SmallDisk disk(files.filePath("store"), 1024 * 1024);
    ASSERT_TRUE(disk.mounted());
    app_paths::setRootsForTesting(folder + "/data", folder + "/tmp");
    QDir().mkpath(folder + "/tmp");
    store = std::make_shared<FileSecretStore>(files.filePath("store") + "/store.json");
    rebuild();
    createVault(kOldPassword, {"Old item"});
    const auto peer = peerBackup(QStringLiteral("peer.db"), {"Backup item"});
    StagedRestore staged = await(backups().stageRestore(peer.path));
    ASSERT_TRUE(await(backups().checkRestorePassword(staged, kBackupPassword)));

    // The disk fills up between the check and the swap: the backup's keys cannot be stored.
    disk.fill();
    vault().lockStandaloneVault();
    // Which code names the full disk is the store's business; that the restore failed is ours.
    EXPECT_NE(failureOf([&] { await(backups().commitRestore(staged)); }), Failure{});
    EXPECT_EQ(QDir(folder + "/data").entryList({"*.incoming*", "*.restore*"}, QDir::Files), QStringList{});

    // Told of the failure, the user frees space, opens the old vault and goes on working in it.
    disk.makeRoom();
    EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Old item"});
    await(vault().saveStandaloneItem(noteItem(QString(), "Typed after the failure", "t")));

    // The next start finds no restore to complete.
    container.reset();
    rebuild();
    await(finishInterruptedRestore(secrets(), standaloneDbPath()));
    EXPECT_EQ(unlockedNames(kOldPassword), (QStringList{"Old item", "Typed after the failure"}));
    EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{});
    container.reset();
}

TEST_F(FailedRestoreTest, ARestoreThatFailedOnAFullDiskIsNotCarriedOutAtTheNextStart) {
    EXPECT_TRUE(passesInOwnMountNamespace(QStringLiteral("FailedRestoreChild.OnAFullDisk")));
}
