#pragma once

#include "platform/clock.h"
#include "platform/provider_container.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvory {

class HttpClient;

// The outside icon service: scheme and host, no trailing slash. Only the app's own container
// uses it (the start-up wiring); a container of its own, as tests build, asks no outside service.
inline const QString kIconServiceBaseUrl = QStringLiteral("https://icons.duckduckgo.com");

// The icon address of an item URL at the icon service (base + "/ip3/" + host + ".ico"), or none
// (always none without a base).
// http and https give their host in lower case; other schemes the icon domain of their entry in
// the URI scheme table. Never for a host the outside service cannot know and must not be told
// about: IP literals, single-label names and local names (".local", ".lan", "localhost", ...).
std::optional<QString> faviconUrlFor(const QString& itemUrl, const QString& baseUrl);

// Whether a host name stays inside the user's network (an IP literal, one label, a local suffix).
bool isPrivateIconHost(const QString& host);

// The cache file's name of an icon address: its last path segment (else host and path) with
// every character outside [a-zA-Z0-9._-] replaced by "_". A name that is empty, only dots, or too
// long for a file system, and an address that does not parse, get a hash instead, so a name can
// never leave the cache folder.
QString faviconCacheFileName(const QString& iconUrl);

// One fetch in flight; those who ask for the same address meanwhile wait for its answer.
class FaviconFetch : public QObject {
    Q_OBJECT
public:
    std::optional<QByteArray> result;
    bool finished = false;
signals:
    void done();
};

// The site icons of the whole app: fetched from the icon service with bounded waits and body
// size, kept for 48 hours in a cache folder of their own. Files are read and written on worker
// threads; one fetch per address runs at a time, later askers wait for its answer.
class FaviconService : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kMaxAgeMs = 48LL * 3600 * 1000;
    static constexpr int kNetworkWaitMs = 5000;
    static constexpr qint64 kMaxBodyBytes = 512 * 1024;
    // The whole fetch, redirects included, and the least it must move in each kNetworkWaitMs:
    // an icon is small, and a host that drips one holds its address for every later asker.
    static constexpr int kDeadlineMs = 2 * kNetworkWaitMs;
    static constexpr qint64 kFloorBytes = 1024;

    // baseUrl: the icon service (none: no icons at all); cacheRoot: the platform's per-user
    // cache folder of the app, "favicons_v2" is made in it.
    FaviconService(QString baseUrl, QString cacheRoot, std::shared_ptr<Clock> clock);

    const QString& baseUrl() const { return m_baseUrl; }
    // faviconUrlFor with this service's base.
    std::optional<QString> iconAddressFor(const QString& itemUrl) const {
        return faviconUrlFor(itemUrl, m_baseUrl);
    }
    ~FaviconService() override;

    // The cache folder, made (mode 0700) on the first call and then remembered. Throws AppError
    // "favicon_cache_unavailable" when it cannot be made.
    QCoro::Task<QString> faviconCacheDirectory();
    // The icon's bytes (from a fresh cache file, or fetched), or none when there is no icon.
    // Never fails.
    QCoro::Task<std::optional<QByteArray>> fetchFavicon(QString iconUrl);
    // Deletes the files of the cache folder older than 48 hours; folders stay. Never fails.
    QCoro::Task<> pruneFaviconCache();

    // Network requests started so far (for tests of the cache and of shared fetches).
    int requestsStarted() const { return m_requests; }

private:
    QCoro::Task<std::optional<QByteArray>> fetchShared(QString iconUrl);
    QCoro::Task<std::optional<QByteArray>> fetchFresh(QString iconUrl, QString path);
    QCoro::Task<std::optional<QByteArray>> download(QString iconUrl);

    QString m_baseUrl;
    QString m_cacheRoot;
    std::shared_ptr<Clock> m_clock;
    std::optional<QString> m_directory;
    QHash<QString, std::shared_ptr<FaviconFetch>> m_pending;
    std::unique_ptr<HttpClient> m_http;
    int m_requests = 0;
};

// Without an override: a service with no base, which fetches nothing.
extern const Provider<FaviconService> faviconServiceProvider;
// The app's service: the outside icon service, cached in the platform's cache folder.
std::shared_ptr<FaviconService> makeAppFaviconService(ProviderContainer& container);

} // namespace kelvory
