/*
 * Finds out which of a fixed set of remote-control applications exist on this machine and holds
 * the result for display. For each application a stored custom path is read first; only without
 * one are the platform's candidates from the table tried in order. RemoteAppPaths does the storage
 * access and the detection, while RemoteAppsNotifier runs it, keeps the outcome as its state and
 * emits changed. A path change is stored before the detection runs again, and a generation number
 * keeps an older detection from replacing a newer one.
 */
#include "tools/remote_apps.h"

#include "core/secure_storage.h"
#include "platform/run_for.h"

#include <QFileInfo>
#include <QPointer>

namespace kelvory {

const QStringList& remoteAppIds() {
    static const QStringList ids = {QStringLiteral("anydesk"), QStringLiteral("teamviewer"),
                                    QStringLiteral("supremo"), QStringLiteral("rdp")};
    return ids;
}

const std::map<QString, std::map<QString, QStringList>>& remoteAppPathTable() {
    // The first existing candidate wins, so order matters: with both AnyDesk folders present on
    // Windows, the "Program Files (x86)" one is reported. An application may lack a platform, as
    // supremo does for macos and linux; it is then found only through a custom path.
    static const std::map<QString, std::map<QString, QStringList>> table = {
        {QStringLiteral("anydesk"),
         {{QStringLiteral("macos"), {QStringLiteral("/Applications/AnyDesk.app")}},
          {QStringLiteral("windows"),
           {QStringLiteral("C:\\Program Files (x86)\\AnyDesk\\AnyDesk.exe"),
            QStringLiteral("C:\\Program Files\\AnyDesk\\AnyDesk.exe")}},
          {QStringLiteral("linux"),
           {QStringLiteral("/usr/bin/anydesk"), QStringLiteral("/usr/local/bin/anydesk")}}}},
        {QStringLiteral("teamviewer"),
         {{QStringLiteral("macos"), {QStringLiteral("/Applications/TeamViewer.app")}},
          {QStringLiteral("windows"),
           {QStringLiteral("C:\\Program Files\\TeamViewer\\TeamViewer.exe"),
            QStringLiteral("C:\\Program Files (x86)\\TeamViewer\\TeamViewer.exe")}},
          {QStringLiteral("linux"),
           {QStringLiteral("/usr/bin/teamviewer"), QStringLiteral("/usr/local/bin/teamviewer")}}}},
        {QStringLiteral("supremo"),
         {{QStringLiteral("windows"),
           {QStringLiteral("C:\\Program Files\\Supremo\\Supremo.exe"),
            QStringLiteral("C:\\Program Files (x86)\\Supremo\\Supremo.exe")}}}},
        {QStringLiteral("rdp"),
         {{QStringLiteral("macos"), {QStringLiteral("/Applications/Microsoft Remote Desktop.app")}},
          {QStringLiteral("windows"), {QStringLiteral("C:\\Windows\\System32\\mstsc.exe")}},
          {QStringLiteral("linux"),
           {QStringLiteral("/usr/bin/xfreerdp"), QStringLiteral("/usr/bin/rdesktop"),
            QStringLiteral("/usr/bin/freerdp")}}}},
    };
    return table;
}

// The result must match the platform keys of the table exactly. Every system other than Windows
// and macOS gets the linux candidates.
QString remoteAppPlatform() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

bool pathExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    // Folders count because the macOS candidates are .app bundles, which are directories.
    // QFileInfo follows symbolic links, so a link whose target is gone does not count.
    return info.isFile() || info.isDir();
}

namespace {
// An unknown id or a platform without an entry gives an empty list, which detection reports as not
// found rather than as an error.
QStringList candidatesOf(const QString& appId) {
    const auto& table = remoteAppPathTable();
    const auto app = table.find(appId);
    if (app == table.end()) {
        return {};
    }
    const auto list = app->second.find(remoteAppPlatform());
    return list == app->second.end() ? QStringList() : list->second;
}
} // namespace

QCoro::Task<std::optional<QString>> RemoteAppPaths::readCustomPath(QString appId) const {
    // The coroutine holds its own reference to the store, so it does not depend on this object
    // while it is suspended. The write and delete below do the same.
    auto preferences = m_preferences;
    std::optional<QString> path = co_await preferences->readAppPath(appId);
    co_return path;
}

QCoro::Task<> RemoteAppPaths::writeCustomPath(QString appId, QString path) const {
    auto preferences = m_preferences;
    co_await preferences->writeAppPath(appId, path);
}

QCoro::Task<> RemoteAppPaths::deleteCustomPath(QString appId) const {
    auto preferences = m_preferences;
    co_await preferences->deleteAppPath(appId);
}

QCoro::Task<> RemoteAppPaths::setOrClearCustomPath(QString appId, std::optional<QString> path) const {
    // "  /opt/app  " is stored as "/opt/app", while an absent path, "" and "   " all end up empty
    // and delete the entry.
    const QString trimmed = path.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        co_await deleteCustomPath(appId);
    } else {
        co_await writeCustomPath(appId, trimmed);
    }
}

QCoro::Task<RemoteAppStatus> RemoteAppPaths::detectRemoteApp(QString appId) const {
    const std::optional<QString> custom = co_await readCustomPath(appId);
    // A custom path that no longer exists gives found = false together with that path; the
    // candidates are not tried as a fallback. An empty stored string counts as no custom path.
    if (custom && !custom->isEmpty()) {
        co_return RemoteAppStatus{appId, pathExists(*custom), std::nullopt, custom};
    }
    for (const QString& candidate : candidatesOf(appId)) {
        if (pathExists(candidate)) {
            co_return RemoteAppStatus{appId, true, candidate, std::nullopt};
        }
    }
    co_return RemoteAppStatus{appId, false, std::nullopt, std::nullopt};
}

QCoro::Task<std::vector<RemoteAppStatus>> RemoteAppPaths::detectAllRemoteApps() const {
    // All four reads are under way before the first is awaited.
    std::vector<QCoro::Task<RemoteAppStatus>> running;
    for (const QString& id : remoteAppIds()) {
        running.push_back(detectRemoteApp(id));
    }
    std::vector<RemoteAppStatus> apps;
    // Awaited in the order they were started, so the list follows remoteAppIds whichever read
    // finishes first. If one read throws, the whole list is given up and the error goes to the
    // caller.
    for (auto& task : running) {
        RemoteAppStatus status = co_await std::move(task);
        apps.push_back(std::move(status));
    }
    co_return apps;
}

const Provider<RemoteAppPaths> remoteAppPathsProvider{
    "remoteAppPathsProvider",
    [](ProviderContainer& c) { return std::make_shared<RemoteAppPaths>(c.read(SecureStorageProvider)); }};

RemoteAppsNotifier::RemoteAppsNotifier(std::shared_ptr<RemoteAppPaths> paths) : m_paths(std::move(paths)) {
    // The state is already loading by its initial value, so detect is enough here and refresh is
    // not needed.
    runFor(this, detect(), QStringLiteral("RemoteApps"));
}

void RemoteAppsNotifier::setState(RemoteAppsState state) {
    m_state = std::move(state);
    emit changed();
}

QCoro::Task<> RemoteAppsNotifier::detect() {
    const Steps step(this);
    // If a path change starts detection 2 while detection 1 still runs, 1 later compares its
    // number with 2 and is dropped, even if it finishes last.
    const quint64 generation = ++m_generation;
    // Keeps the paths object alive across the await, independently of the notifier.
    auto paths = m_paths;
    std::optional<RemoteAppsState> next;
    try {
        std::vector<RemoteAppStatus> apps = co_await step(paths->detectAllRemoteApps());
        next = RemoteAppsLoaded{std::move(apps)};
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        // An error becomes a state of its own, so next holds a value on both ways to the check
        // below.
        next = RemoteAppsFailed{currentFailure()};
    }
    if (generation == m_generation) {
        setState(std::move(*next));
    }
}

QCoro::Task<> RemoteAppsNotifier::refresh() {
    // Shown before the detection starts, and replaces the earlier list at once.
    setState(RemoteAppsLoading{});
    co_await detect();
}

QCoro::Task<> RemoteAppsNotifier::setCustomPath(QString appId, std::optional<QString> path) {
    const Steps step(this);
    auto paths = m_paths;
    // Must finish before detect, which would otherwise read the old path. If storing throws, no
    // detection follows and the state stays as it was.
    co_await step(paths->setOrClearCustomPath(appId, path));
    co_await detect();
}

const Provider<RemoteAppsNotifier> remoteAppsProvider{"remoteAppsProvider", [](ProviderContainer& c) {
                                                          return std::make_shared<RemoteAppsNotifier>(
                                                              c.read(remoteAppPathsProvider));
                                                      }};

} // namespace kelvory
