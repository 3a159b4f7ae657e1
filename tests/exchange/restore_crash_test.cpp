// A restore killed with SIGKILL at each step of the swap: the next start finds the old vault
// or the new one, each opening with its own master password, never a mix.
#include "tests/exchange/backup_fixture.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

using namespace kelvory;
using namespace kelvory::test;

namespace {

const char* const kRestoreDirVariable = "KELVORY_RESTORE_CHILD_DIR";
const char* const kRestoreStepVariable = "KELVORY_RESTORE_KILL_AT";

// The app's folders and its persistent store inside one folder shared with the child.
class RestoreCrashBase : public BackupTestBase {
protected:
    QString root;
    void useRoot(const QString& folder) {
        root = folder;
        app_paths::setRootsForTesting(root + "/data", root + "/tmp");
        QDir().mkpath(root + "/tmp");
        store = std::make_shared<FileSecretStore>(root + "/store.json");
        rebuild();
    }
};

class RestoreCrashChild : public RestoreCrashBase {};
class RestoreCrashTest : public RestoreCrashBase {};

} // namespace

// Run only as the child of the test below: restores the backup and is killed at the step.
TEST_F(RestoreCrashChild, RestoresUntilKilled) {
    const QByteArray folder = qgetenv(kRestoreDirVariable);
    const QByteArray killAt = qgetenv(kRestoreStepVariable);
    if (folder.isEmpty()) {
        GTEST_SKIP() << "run by RestoreCrashTest";
    }
    useRoot(QString::fromUtf8(folder));
    setRestoreStepHookForTesting([killAt](const char* step) {
        if (killAt == step) {
            std::raise(SIGKILL);
        }
    });
    StagedRestore staged = await(backups().stageRestore(root + "/backup.db"));
    ASSERT_TRUE(await(backups().checkRestorePassword(staged, kBackupPassword)));
    vault().lockStandaloneVault();
    await(backups().commitRestore(staged));
}

TEST_F(RestoreCrashTest, AKillAtAnyStepLeavesTheOldVaultOrTheNewOne) {
    struct Step {
        const char* name;
        bool newVault;
    };
    const std::vector<Step> steps{{"staged", false},          {"pending", true},
                                  {"closed", true},           {"salt_written", true},
                                  {"verifier_written", true}, {"companions_removed", true},
                                  {"renamed", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QTemporaryDir run;
        useRoot(run.path());
        createVault(kOldPassword, {"Old item"});
        const auto peer =
            peerBackup(QStringLiteral("peer-%1.db").arg(QString::fromLatin1(step.name)), {"New item"});
        ASSERT_TRUE(QFile::copy(peer.path, root + "/backup.db"));
        await(container->read(StandaloneVaultDbProvider)->closeStandaloneDb());
        container.reset(); // the child owns the files now

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kRestoreDirVariable), root);
        env.insert(QString::fromLatin1(kRestoreStepVariable), QString::fromLatin1(step.name));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=RestoreCrashChild.RestoresUntilKilled")});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

        // The next start: the interrupted restore is settled before anything reads the vault.
        rebuild();
        await(finishInterruptedRestore(secrets(), standaloneDbPath()));
        EXPECT_EQ(sql(standaloneDbPath(), "PRAGMA integrity_check"), "ok");
        if (step.newVault) {
            EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{"New item"});
            EXPECT_EQ(unlockedNames(kOldPassword), QStringList{});
        } else {
            EXPECT_EQ(unlockedNames(kOldPassword), QStringList{"Old item"});
            EXPECT_EQ(unlockedNames(kBackupPassword), QStringList{});
        }
        const QStringList rest = QDir(root + "/data").entryList({"*.incoming*", "*.restore*"}, QDir::Files);
        EXPECT_EQ(rest, QStringList{});
        container.reset();
    }
}
