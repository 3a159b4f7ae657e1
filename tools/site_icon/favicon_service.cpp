#include "tools/site_icon/favicon_service.h"

#include "tools/uri_scheme_info.h"

#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/private_file.h"
#include "platform/run_for.h"
#include "platform/worker_job.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <QCoroSignal>

#include <algorithm>

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("FaviconService");
const QString kFolderName = QStringLiteral("favicons_v2");
// File systems take 255 bytes per name; the icon names stay well inside it.
constexpr qsizetype kMaxFileNameLength = 200;

QString hashedName(const QString& text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | static_cast<quint8>(digest[i]);
    }
    return QString::number(value);
}

bool onlyDots(const QString& name) {
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.'); });
}

std::optional<QByteArray> readFreshFile(const QString& path, std::int64_t nowMs) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    const std::int64_t age = nowMs - info.lastModified().toMSecsSinceEpoch();
    if (age >= FaviconService::kMaxAgeMs) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

bool writeCacheFile(const QString& path, const QByteArray& bytes) {
    try {
        writePrivateFileAtomically(path, bytes);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

} // namespace

bool isPrivateIconHost(const QString& rawHost) {
    QString host = rawHost.toLower();
    while (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    if (host.isEmpty() || !QHostAddress(host).isNull() || !host.contains(QLatin1Char('.'))) {
        return true;
    }
    static const QStringList localSuffixes{
        QStringLiteral(".local"), QStringLiteral(".localhost"), QStringLiteral(".localdomain"),
        QStringLiteral(".lan"),   QStringLiteral(".home.arpa"), QStringLiteral(".internal"),
    };
    return std::any_of(localSuffixes.begin(), localSuffixes.end(),
                       [&](const QString& suffix) { return host.endsWith(suffix); });
}

std::optional<QString> faviconUrlFor(const QString& itemUrl, const QString& baseUrl) {
    const QUrl url(itemUrl);
    if (baseUrl.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    QString domain;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        // The ASCII form: what the icon service knows and what a file name may hold.
        domain = url.host(QUrl::EncodeUnicode).toLower();
        if (domain.isEmpty()) {
            return std::nullopt;
        }
    } else {
        const std::optional<QString> iconDomain = uriSchemeInfoFor(itemUrl).iconDomain;
        if (!iconDomain) {
            return std::nullopt;
        }
        domain = *iconDomain;
    }
    if (isPrivateIconHost(domain)) {
        return std::nullopt;
    }
    return baseUrl + QStringLiteral("/ip3/") + domain + QStringLiteral(".ico");
}

QString faviconCacheFileName(const QString& iconUrl) {
    const QUrl url(iconUrl, QUrl::StrictMode);
    if (!url.isValid()) {
        return hashedName(iconUrl);
    }
    const QString path = url.path();
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty()) {
        name = url.host() + path;
    }
    static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9._-]"));
    name.replace(outside, QStringLiteral("_"));
    // "." and ".." would name the folder or its parent.
    if (name.isEmpty() || onlyDots(name) || name.size() > kMaxFileNameLength) {
        return hashedName(iconUrl);
    }
    return name;
}

FaviconService::FaviconService(QString baseUrl, QString cacheRoot, std::shared_ptr<Clock> clock)
    : m_baseUrl(std::move(baseUrl)), m_cacheRoot(std::move(cacheRoot)), m_clock(std::move(clock)) {}

// The client goes first: a download in flight ends then with no icon (its chain resumes on a
// later turn and touches nothing of this service), so its askers never wait for ever.
FaviconService::~FaviconService() = default;

QCoro::Task<QString> FaviconService::faviconCacheDirectory() {
    if (m_directory) {
        // A copy: `co_return` of the member itself would move it out (see the toolchain traps
        // in docs/architecture.md), and every later fetch would cache in the working folder.
        const QString known = *m_directory;
        co_return known;
    }
    if (m_cacheRoot.isEmpty()) {
        throw AppError(QStringLiteral("favicon_cache_unavailable"));
    }
    const QString dir = QDir(m_cacheRoot).filePath(kFolderName);
    // The folder goes to the caller also once the service is gone (a prune still running); only
    // remembering it needs the service.
    const auto remember = boundTo(this, [this, dir] { m_directory = dir; });
    auto make = [dir] {
        if (!QDir().mkpath(dir)) {
            return false;
        }
        // Which sites the user keeps is private: the folder is the user's alone.
        return QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
    };
    const bool made = co_await runOnWorker(std::move(make));
    if (!made) {
        throw AppError(QStringLiteral("favicon_cache_unavailable"));
    }
    remember();
    co_return dir;
}

QCoro::Task<std::optional<QByteArray>> FaviconService::fetchFavicon(QString iconUrl) {
    if (auto it = m_pending.find(iconUrl); it != m_pending.end()) {
        const std::shared_ptr<FaviconFetch> fetch = it.value();
        if (!fetch->finished) {
            co_await qCoro(fetch.get(), &FaviconFetch::done);
        }
        // A copy, for the same reason: the other askers of this fetch read it too.
        const std::optional<QByteArray> shared = fetch->result;
        co_return shared;
    }
    auto fetch = std::make_shared<FaviconFetch>();
    m_pending.insert(iconUrl, fetch);
    const auto settled = boundTo(this, [this, iconUrl] { m_pending.remove(iconUrl); });
    // The other askers of this fetch wait on it, so it ends with an answer, never with the
    // cancellation: no icon also when the service went meanwhile (its steps end the fetch then).
    QCoro::Task<std::optional<QByteArray>> shared =
        answeredOnceGone(fetchShared(iconUrl), std::optional<QByteArray>());
    std::optional<QByteArray> result;
    try {
        result = co_await std::move(shared);
    } catch (const std::exception&) {
        result = std::nullopt; // no icon; the address is not logged (it names a site of the vault)
    }
    settled();
    fetch->result = result;
    fetch->finished = true;
    emit fetch->done();
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> FaviconService::fetchShared(QString iconUrl) {
    const Steps step(this);
    const QString dir = co_await step(faviconCacheDirectory());
    const QString path = QDir(dir).filePath(faviconCacheFileName(iconUrl));
    std::optional<QByteArray> bytes = co_await fetchFresh(std::move(iconUrl), path);
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> FaviconService::fetchFresh(QString iconUrl, QString path) {
    const std::int64_t nowMs = m_clock->now().millisSinceEpoch();
    auto read = [path, nowMs] { return readFreshFile(path, nowMs); };
    const Steps step(this);
    std::optional<QByteArray> cached = co_await step(runOnWorker(std::move(read)));
    if (cached) {
        co_return cached;
    }
    std::optional<QByteArray> body = co_await download(iconUrl);
    if (!body || body->isEmpty()) {
        co_return std::nullopt;
    }
    const QByteArray bytes = *body;
    auto write = [path, bytes] { return writeCacheFile(path, bytes); };
    const bool written = co_await runOnWorker(std::move(write));
    if (!written) {
        co_return std::nullopt;
    }
    co_return body;
}

QCoro::Task<std::optional<QByteArray>> FaviconService::download(QString iconUrl) {
    const QUrl url(iconUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only the web: a "file:" or "data:" address would read this machine instead.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty()) {
        co_return std::nullopt;
    }
    if (!m_http) {
        // Its own client: no authorisation, no certificate pin, the platform's usual checks.
        m_http = std::make_unique<HttpClient>(HttpClientOptions{
            .connectTimeoutMs = kNetworkWaitMs,
            .receiveTimeoutMs = kNetworkWaitMs,
            .deadlineMs = kDeadlineMs,
            .minimumRate = TransferFloor{kFloorBytes, kNetworkWaitMs},
            .maxResponseBytes = kMaxBodyBytes,
        });
    }
    HttpRequest request;
    request.path = url.toString(QUrl::FullyEncoded);
    request.headers.set(QStringLiteral("Accept"), QStringLiteral("image/*"));
    // The address comes from a stored item: a redirect may not take the request to another
    // site (or to this machine's own services).
    request.redirectsWithinOrigin = true;
    request.validateStatus = [](int status) { return status == 200; };
    ++m_requests;
    std::optional<QByteArray> result;
    try {
        HttpResponse answer = co_await m_http->send(std::move(request));
        result = std::move(answer.body);
    } catch (const std::exception&) {
        result = std::nullopt; // no icon; the address is not logged (it names a site of the vault)
    }
    co_return result;
}

QCoro::Task<> FaviconService::pruneFaviconCache() {
    // Read before the first wait: the service may go while the folder is made.
    const std::shared_ptr<Clock> clock = m_clock;
    QString dir;
    try {
        dir = co_await faviconCacheDirectory();
    } catch (const std::exception&) {
        co_return;
    }
    const std::int64_t nowMs = clock->now().millisSinceEpoch();
    auto prune = [dir, nowMs] {
        int count = 0;
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            // A failure on one file leaves it for the next start.
            const QDateTime modified = entry.lastModified();
            if (modified.isValid() && nowMs - modified.toMSecsSinceEpoch() > kMaxAgeMs &&
                QFile::remove(entry.filePath())) {
                ++count;
            }
        }
        return count;
    };
    const int removed = co_await runOnWorker(std::move(prune));
    if (removed > 0) {
        logLine(kTag, QStringLiteral("%1 old icons removed").arg(removed));
    }
}

const Provider<FaviconService> faviconServiceProvider{"faviconServiceProvider", [](ProviderContainer& c) {
                                                          return std::make_shared<FaviconService>(
                                                              QString(), QString(), c.read(clockProvider));
                                                      }};

std::shared_ptr<FaviconService> makeAppFaviconService(ProviderContainer& container) {
    return std::make_shared<FaviconService>(kIconServiceBaseUrl,
                                            QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                                            container.read(clockProvider));
}

} // namespace kelvory
