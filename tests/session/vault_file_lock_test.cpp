// The standalone vault file and the server-mode cache have one opener at a time: a second one,
// in this process or in another, is refused while the first holds the file, gets it once the
// first has let go, and takes over the lock of an opener that crashed. A lock that cannot be
// written (a read-only or full folder) fails the open at once.
#include "core/db_crypto.h"
#include "core/standalone_vault_db.h"
#include "session/cache/local_database.h"

#include "tests/support/await.h"
#include "tests/support/failures.h"

#include "platform/crypto/secure_random.h"
#include "platform/manual_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <unistd.h>

using namespace kelvory;
using test::await;

namespace {

const char* const kPathVariable = "KELVORY_LOCK_CHILD_PATH";
const char* const kKindVariable = "KELVORY_LOCK_CHILD_KIND";
const char* const kCrashVariable = "KELVORY_LOCK_CHILD_CRASH";
constexpr int kChildRefused = 10;
constexpr int kChildOpened = 11;
constexpr int kChildLockFailed = 12;

// One opener of a file: it opens it (taking the lock) and lets it go again.
struct Opener {
    std::function<void()> open;
    std::function<void()> close;
};

struct Kind {
    const char* name;
    const char* file;
    std::function<Opener(const QString& path)> make;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all{
        {"standalone", "standalone_vault.db",
         [](const QString& path) {
             auto db = std::make_shared<StandaloneVaultDb>(std::make_shared<ManualClock>(), path);
             return Opener{[db] { await(db->openStandaloneDb()); }, [db] { await(db->closeStandaloneDb()); }};
         }},
        {"cache", "vault_cache.db",
         [](const QString& path) {
             auto db = std::make_shared<std::unique_ptr<LocalDatabase>>(
                 std::make_unique<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)),
                                                 std::make_shared<ManualClock>(), path));
             // The cache is let go with its opener.
             return Opener{[db] { await((*db)->openCacheDatabase()); }, [db] { db->reset(); }};
         }},
    };
    return all;
}

const Kind& kindNamed(const QByteArray& name) {
    for (const Kind& kind : kinds()) {
        if (name == kind.name) {
            return kind;
        }
    }
    throw std::invalid_argument("no such kind");
}

// The other process: this test program again, running only the child test below.
// place: a shell command that prepares the folder "$1" and runs the child, "$2" (none: the child
// runs as it is).
int runChild(const Kind& kind, const QString& path, bool crash, const QString& place = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kPathVariable), path);
    env.insert(QString::fromLatin1(kKindVariable), QString::fromLatin1(kind.name));
    if (crash) {
        env.insert(QString::fromLatin1(kCrashVariable), QStringLiteral("1"));
    }
    child.setProcessEnvironment(env);
    const QString self = QCoreApplication::applicationFilePath();
    const QString filter = QStringLiteral("--gtest_filter=VaultFileLockChild.Opens");
    if (place.isEmpty()) {
        child.start(self, {filter});
    } else {
        // A mount namespace of its own (as another user than root, a user namespace too), so the
        // folder's mount goes with it.
        QStringList args{::getuid() == 0 ? QStringLiteral("-m") : QStringLiteral("-Urm"),
                         QStringLiteral("sh"),
                         QStringLiteral("-c"),
                         QStringLiteral("set -e; ") + place + QStringLiteral("; exec \"$2\" \"$3\""),
                         QStringLiteral("sh"),
                         QFileInfo(path).path(),
                         self,
                         filter};
        child.start(QStringLiteral("unshare"), args);
    }
    if (!child.waitForFinished(120000)) {
        ADD_FAILURE() << "the child did not end";
        return -1;
    }
    if (child.exitStatus() == QProcess::CrashExit) {
        return -SIGKILL;
    }
    return child.exitCode();
}

} // namespace

// Run only by the tests below, as the other process: opens the file and says whether it could;
// asked to crash, it is killed while it holds the file.
TEST(VaultFileLockChild, Opens) {
    const QByteArray path = qgetenv(kPathVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "run by VaultFileLock";
    }
    const Opener opener = kindNamed(qgetenv(kKindVariable)).make(QString::fromUtf8(path));
    const Failure failure = test::failureOf(opener.open);
    if (failure.code == QLatin1String("vault_in_use")) {
        std::_Exit(kChildRefused);
    }
    // A lock that cannot be written names its place when it can: full, or read-only.
    if (failure.code == QLatin1String("vault_lock_failed") || failure.code == QLatin1String("disk_full") ||
        failure.code == QLatin1String("read_only_place")) {
        std::_Exit(kChildLockFailed);
    }
    if (!failure.code.isEmpty()) {
        std::_Exit(1);
    }
    if (!qgetenv(kCrashVariable).isEmpty()) {
        std::raise(SIGKILL);
    }
    std::_Exit(kChildOpened);
}

TEST(VaultFileLock, ASecondOpenerHereOrInAnotherProcessIsRefusedUntilTheFirstLetsGo) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(kind.file));
        const Opener first = kind.make(path);
        first.open();

        const Opener second = kind.make(path);
        EXPECT_EQ(test::failureOf(second.open).code, QStringLiteral("vault_in_use"));
        EXPECT_EQ(runChild(kind, path, false), kChildRefused);

        first.close();
        EXPECT_EQ(runChild(kind, path, false), kChildOpened);
        EXPECT_EQ(test::failureOf(second.open).code, QString());
        second.close();
    }
}

TEST(VaultFileLock, TheLockOfAnOpenerThatCrashedIsTakenOver) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(kind.file));
        ASSERT_EQ(runChild(kind, path, true), -SIGKILL);
        ASSERT_TRUE(QFile::exists(path + QStringLiteral(".lock"))) << "the crash left no lock to take over";

        const Opener next = kind.make(path);
        EXPECT_EQ(test::failureOf(next.open).code, QString());
        EXPECT_EQ(runChild(kind, path, false), kChildRefused);
        next.close();
    }
}

TEST(VaultFileLock, AFolderThatIsReadOnlyOrFullFailsTheOpenAtOnce) {
    // A small tmpfs over the folder: filled up, or remounted read-only.
    const QString mount = QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$1\"");
    const QString fill = QStringLiteral("dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null || true");
    const std::vector<std::pair<const char*, QString>> places{
        {"read-only", mount + QStringLiteral("; mount -o remount,ro \"$1\"")},
        {"full", mount + QStringLiteral("; ") + fill},
    };
    for (const Kind& kind : kinds()) {
        for (const auto& [name, place] : places) {
            SCOPED_TRACE(std::string(kind.name) + ", " + name);
            QTemporaryDir dir;
            QElapsedTimer took;
            took.start();
            EXPECT_EQ(runChild(kind, dir.filePath(QString::fromLatin1(kind.file)), false, place),
                      kChildLockFailed);
            EXPECT_LT(took.elapsed(), 20000);
        }
    }
}
