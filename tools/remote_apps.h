#pragma once

#include "core/secure_storage_views.h"
#include "platform/failure.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kelvory {

// The remote-control applications the settings report on, in display order; each is also its
// URI scheme.
const QStringList& remoteAppIds();

// Candidate executables per application and platform ("macos", "windows", "linux"), tried in
// order.
const std::map<QString, std::map<QString, QStringList>>& remoteAppPathTable();
// The platform whose candidates this build tries.
QString remoteAppPlatform();

struct RemoteAppStatus {
    QString appId;
    bool found = false;
    std::optional<QString> detectedPath; // only without a custom path
    std::optional<QString> customPath;   // only when one is stored and not empty

    bool hasCustomPath() const { return customPath && !customPath->isEmpty(); }
    std::optional<QString> effectivePath() const { return hasCustomPath() ? customPath : detectedPath; }
    bool operator==(const RemoteAppStatus&) const = default;
};

// A file or a folder exists at the path; nothing is run or opened.
bool pathExists(const QString& path);

// The custom executable paths in the secure store ("app_path_<id>") and the detection.
class RemoteAppPaths {
public:
    explicit RemoteAppPaths(std::shared_ptr<const UiPreferences> preferences)
        : m_preferences(std::move(preferences)) {}

    QCoro::Task<std::optional<QString>> readCustomPath(QString appId) const;
    QCoro::Task<> writeCustomPath(QString appId, QString path) const;
    QCoro::Task<> deleteCustomPath(QString appId) const;
    // Stores the trimmed path; a path that is absent or blank deletes the stored one.
    QCoro::Task<> setOrClearCustomPath(QString appId, std::optional<QString> path) const;
    // A stored custom path decides alone (found when it exists); otherwise the first candidate
    // of this platform that exists.
    QCoro::Task<RemoteAppStatus> detectRemoteApp(QString appId) const;
    // All four, in the order of remoteAppIds.
    QCoro::Task<std::vector<RemoteAppStatus>> detectAllRemoteApps() const;

private:
    std::shared_ptr<const UiPreferences> m_preferences;
};

extern const Provider<RemoteAppPaths> remoteAppPathsProvider;

struct RemoteAppsLoading {};
struct RemoteAppsFailed {
    Failure failure;
};
struct RemoteAppsLoaded {
    std::vector<RemoteAppStatus> apps; // in the order of remoteAppIds
};
using RemoteAppsState = std::variant<RemoteAppsLoading, RemoteAppsFailed, RemoteAppsLoaded>;

// The detection the settings card shows; it detects once when built, then only on refresh()
// and after a path change.
class RemoteAppsNotifier : public QObject {
    Q_OBJECT
public:
    explicit RemoteAppsNotifier(std::shared_ptr<RemoteAppPaths> paths);

    const RemoteAppsState& state() const { return m_state; }

    // Loading, then the new detection.
    QCoro::Task<> refresh();
    // Stores or clears the path, then the new detection without passing through loading.
    QCoro::Task<> setCustomPath(QString appId, std::optional<QString> path);

signals:
    void changed();

private:
    QCoro::Task<> detect();
    void setState(RemoteAppsState state);

    std::shared_ptr<RemoteAppPaths> m_paths;
    RemoteAppsState m_state = RemoteAppsLoading{};
    // A detection started later wins over one still running.
    quint64 m_generation = 0;
};

extern const Provider<RemoteAppsNotifier> remoteAppsProvider;

} // namespace kelvory
