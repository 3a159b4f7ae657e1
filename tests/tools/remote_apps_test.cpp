#include "tools/remote_apps.h"

#include "core/secure_storage.h"

#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

struct RemoteAppsWorld {
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<RemoteAppPaths> paths = std::make_shared<RemoteAppPaths>(storage);
    QTemporaryDir dir;

    QString makeFile(const QString& name) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        return f.fileName();
    }
    // This machine has none of the applications at their built-in places.
    static bool noneInstalled() {
        for (const QString& id : remoteAppIds()) {
            for (const QString& candidate : remoteAppPathTable().at(id).count("linux")
                                                ? remoteAppPathTable().at(id).at("linux")
                                                : QStringList()) {
                if (pathExists(candidate)) {
                    return false;
                }
            }
        }
        return true;
    }
};

TEST(RemoteApps, TheTableListsTheFourApplicationsInOrderWithTheirPlatformCandidates) {
    EXPECT_EQ(remoteAppIds(), QStringList({"anydesk", "teamviewer", "supremo", "rdp"}));
    const auto& table = remoteAppPathTable();
    EXPECT_EQ(table.at("anydesk").at("windows").first(), "C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe");
    EXPECT_EQ(table.at("teamviewer").at("windows").first(), "C:\\Program Files\\TeamViewer\\TeamViewer.exe");
    EXPECT_EQ(table.at("rdp").at("linux"),
              QStringList({"/usr/bin/xfreerdp", "/usr/bin/rdesktop", "/usr/bin/freerdp"}));
    EXPECT_EQ(table.at("supremo").count("linux"), 0U);
    EXPECT_EQ(remoteAppPlatform(), "linux");
}

TEST(RemoteApps, ACustomPathDecidesAloneAndATrimmedPathIsStored) {
    RemoteAppsWorld w;
    if (!RemoteAppsWorld::noneInstalled()) {
        GTEST_SKIP() << "a remote-control application is installed on this machine";
    }
    const QString tool = w.makeFile("AnyDesk");
    await(w.paths->setOrClearCustomPath("anydesk", "  " + tool + "\t"));
    EXPECT_EQ(w.store->values.value("app_path_anydesk"), tool);
    EXPECT_EQ(await(w.paths->detectRemoteApp("anydesk")),
              (RemoteAppStatus{"anydesk", true, std::nullopt, tool}));

    // A folder counts; a path that does not exist is not found, and no candidate is tried.
    await(w.paths->setOrClearCustomPath("rdp", w.dir.path()));
    EXPECT_TRUE(await(w.paths->detectRemoteApp("rdp")).found);
    const QString gone = w.dir.filePath("missing/TeamViewer");
    await(w.paths->setOrClearCustomPath("teamviewer", gone));
    const RemoteAppStatus missing = await(w.paths->detectRemoteApp("teamviewer"));
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.effectivePath(), gone);
    EXPECT_TRUE(missing.hasCustomPath());

    // Blanks delete the stored path; the row falls back to the (absent) built-in candidates.
    await(w.paths->setOrClearCustomPath("anydesk", "   "));
    EXPECT_FALSE(w.store->values.contains("app_path_anydesk"));
    EXPECT_EQ(await(w.paths->detectRemoteApp("anydesk")),
              (RemoteAppStatus{"anydesk", false, std::nullopt, std::nullopt}));
}

TEST(RemoteApps, AStoreThatCannotBeReadCountsAsNoCustomPath) {
    RemoteAppsWorld w;
    w.store->values.insert("app_path_rdp", w.dir.path());
    w.store->failReads = true;
    EXPECT_FALSE(await(w.paths->detectRemoteApp("rdp")).hasCustomPath());
}

TEST(RemoteApps, TheNotifierPassesThroughLoadingOnRefreshButNotOnAPathChange) {
    RemoteAppsWorld w;
    RemoteAppsNotifier notifier(w.paths);
    spinUntil([&] { return std::holds_alternative<RemoteAppsLoaded>(notifier.state()); });
    const auto ids = [&] {
        QStringList out;
        for (const RemoteAppStatus& s : std::get<RemoteAppsLoaded>(notifier.state()).apps) {
            out << s.appId;
        }
        return out;
    };
    EXPECT_EQ(ids(), remoteAppIds());

    QList<int> seen; // the state's kind at each change
    QObject::connect(&notifier, &RemoteAppsNotifier::changed, [&] { seen << int(notifier.state().index()); });
    await(notifier.refresh());
    EXPECT_EQ(seen, QList<int>({0, 2}));
    seen.clear();
    await(notifier.setCustomPath("supremo", w.dir.path()));
    EXPECT_EQ(seen, QList<int>({2}));
    EXPECT_TRUE(std::get<RemoteAppsLoaded>(notifier.state()).apps[2].found);
}

} // namespace
} // namespace kelvory::test
