#include "session/server/connection_tester.h"

#include <QDateTime>
#include <QHash>

namespace kelvory {

namespace {
constexpr int kUnknownLatencyMs = 9999;

HttpClientOptions testerOptions(int timeoutMs) {
    HttpClientOptions o;
    o.connectTimeoutMs = timeoutMs;
    o.sendTimeoutMs = timeoutMs;
    o.receiveTimeoutMs = timeoutMs;
    return o;
}

QString textOrNull(const std::optional<int>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
}
} // namespace

ConnectionTester::ConnectionTester(int timeoutMs) : m_client(testerOptions(timeoutMs)) {}

const Provider<ConnectionTester> ConnectionTesterProvider{
    "ConnectionTesterProvider", [](ProviderContainer&) { return std::make_shared<ConnectionTester>(); }};

QString ConnectivityResult::toString() const {
    return QStringLiteral("ConnectivityResult(internalLatencyMs: ") + textOrNull(internalLatencyMs) +
           QStringLiteral(", externalLatencyMs: ") + textOrNull(externalLatencyMs) +
           QStringLiteral(", internalReachable: ") + (internalReachable ? "true" : "false") +
           QStringLiteral(", externalReachable: ") + (externalReachable ? "true" : "false") +
           QLatin1Char(')');
}

size_t qHash(const ConnectivityResult& r, size_t seed) {
    QtPrivate::QHashCombine hash;
    seed = hash(seed, r.internalLatencyMs.value_or(-1));
    seed = hash(seed, r.externalLatencyMs.value_or(-1));
    seed = hash(seed, r.internalReachable);
    seed = hash(seed, r.externalReachable);
    return seed;
}

QCoro::Task<std::optional<ProbeResult>> timedGet(ConnectionTester& tester, QString url) {
    HttpRequest request;
    request.path = url;
    request.followRedirects = false;
    request.validateStatus = [](int) { return true; };
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    try {
        co_await tester.client().send(std::move(request));
    } catch (const HttpError& e) {
        if (e.response()) {
            co_return ProbeResult{static_cast<int>(QDateTime::currentMSecsSinceEpoch() - before), true};
        }
        switch (e.kind()) {
        case HttpErrorKind::connectionError:
        case HttpErrorKind::connectionTimeout:
        case HttpErrorKind::sendTimeout:
            co_return ProbeResult{std::nullopt, false};
        default:
            co_return std::nullopt;
        }
    }
    co_return ProbeResult{static_cast<int>(QDateTime::currentMSecsSinceEpoch() - before), true};
}

QCoro::Task<ProbeResult> pingServerUrl(ConnectionTester& tester, QString url) {
    if (url.isEmpty()) {
        co_return ProbeResult{};
    }
    qsizetype end = url.size();
    while (end > 0 && url.at(end - 1).isSpace()) {
        --end;
    }
    url.truncate(end);
    for (const char* path : {"/api/health/ping", "/alive", "/"}) {
        std::optional<ProbeResult> result = co_await timedGet(tester, url + QLatin1String(path));
        if (result) {
            co_return *result;
        }
    }
    co_return ProbeResult{};
}

QCoro::Task<ConnectivityResult> probeServerUrls(ConnectionTester& tester, QString internalUrl,
                                                QString externalUrl) {
    auto internalProbe = pingServerUrl(tester, internalUrl);
    auto externalProbe = pingServerUrl(tester, externalUrl);
    const ProbeResult internal = co_await std::move(internalProbe);
    const ProbeResult external = co_await std::move(externalProbe);
    co_return ConnectivityResult{internal.latencyMs, external.latencyMs, internal.reachable,
                                 external.reachable};
}

std::optional<QString> chooseActiveUrl(const ConnectivityResult& r, const QString& internalUrl,
                                       const QString& externalUrl) {
    if (r.internalReachable && r.externalReachable) {
        return r.internalLatencyMs.value_or(kUnknownLatencyMs) <=
                       r.externalLatencyMs.value_or(kUnknownLatencyMs)
                   ? internalUrl
                   : externalUrl;
    }
    if (r.internalReachable) {
        return internalUrl;
    }
    if (r.externalReachable) {
        return externalUrl;
    }
    return std::nullopt;
}

} // namespace kelvory
