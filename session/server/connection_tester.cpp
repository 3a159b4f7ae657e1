/*
 * Measures whether a server's internal and external URLs answer, and how fast, and picks the one
 * to use. probeServerUrls starts a ping for each URL; each ping tries a few paths through timedGet
 * until one gives a verdict. chooseActiveUrl then decides from the two results alone, with no
 * further requests. The probes share the tester's client and clock by reference, so the tester
 * must outlive them.
 */
#include "session/server/connection_tester.h"

#include "platform/clock_providers.h"

#include <QHash>

namespace kelvory {

namespace {
// Used in place of a missing latency when both URLs are reachable, so that a lower measured one
// wins.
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

// A null clock is replaced here, which is why clock() can dereference the pointer without a check.
ConnectionTester::ConnectionTester(int timeoutMs, std::shared_ptr<Clock> clock)
    : m_client(testerOptions(timeoutMs)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

const Provider<ConnectionTester> ConnectionTesterProvider{
    "ConnectionTesterProvider",
    [](ProviderContainer& c) { return std::make_shared<ConnectionTester>(3000, c.read(clockProvider)); }};

QString ConnectivityResult::toString() const {
    return QStringLiteral("ConnectivityResult(internalLatencyMs: ") + textOrNull(internalLatencyMs) +
           QStringLiteral(", externalLatencyMs: ") + textOrNull(externalLatencyMs) +
           QStringLiteral(", internalReachable: ") + (internalReachable ? "true" : "false") +
           QStringLiteral(", externalReachable: ") + (externalReachable ? "true" : "false") +
           QLatin1Char(')');
}

size_t qHash(const ConnectivityResult& r, size_t seed) {
    // A missing latency is hashed as -1, which keeps it apart from a measured 0.
    QtPrivate::QHashCombine hash;
    seed = hash(seed, r.internalLatencyMs.value_or(-1));
    seed = hash(seed, r.externalLatencyMs.value_or(-1));
    seed = hash(seed, r.internalReachable);
    seed = hash(seed, r.externalReachable);
    return seed;
}

QCoro::Task<std::optional<ProbeResult>> timedGet(ConnectionTester& tester, QString url) {
    HttpRequest request;
    // A redirect is itself an answer, and following it would add another request to the measured
    // time. Every status is accepted for the same reason: a 404 or 500 still shows that a server
    // is there.
    request.path = url;
    request.followRedirects = false;
    request.validateStatus = [](int) { return true; };
    const Clock& clock = tester.clock();
    const DateTime before = clock.now();
    const auto elapsedMs = [&clock, before] {
        // Whole milliseconds, rounded down: 12900 microseconds give 12.
        return static_cast<int>((clock.now().microsSinceEpoch() - before.microsSinceEpoch()) / 1000);
    };
    try {
        co_await tester.client().send(std::move(request));
    } catch (const HttpError& e) {
        // An error that carries a response still means that the server answered.
        if (e.response()) {
            co_return ProbeResult{elapsedMs(), true};
        }
        switch (e.kind()) {
        // A verdict of unreachable, not an empty result: it ends the loop in pingServerUrl, as the
        // other paths lead to the same host.
        case HttpErrorKind::connectionError:
        case HttpErrorKind::connectionTimeout:
        case HttpErrorKind::sendTimeout:
            co_return ProbeResult{std::nullopt, false};
        default:
            // For instance a receive time-out: this path gave no answer, but another one may.
            co_return std::nullopt;
        }
    }
    co_return ProbeResult{elapsedMs(), true};
}

QCoro::Task<ProbeResult> pingServerUrl(ConnectionTester& tester, QString url) {
    if (url.isEmpty()) {
        // An unset URL counts as unreachable without a request.
        co_return ProbeResult{};
    }
    qsizetype end = url.size();
    while (end > 0 && url.at(end - 1).isSpace()) {
        --end;
    }
    url.truncate(end);
    for (const char* path : {"/api/health/ping", "/alive", "/"}) {
        std::optional<ProbeResult> result = co_await timedGet(tester, url + QLatin1String(path));
        // Any verdict ends the search, so a refused connection costs one request, while three
        // receive time-outs use up all three paths.
        if (result) {
            co_return *result;
        }
    }
    co_return ProbeResult{};
}

QCoro::Task<ConnectivityResult> probeServerUrls(ConnectionTester& tester, QString internalUrl,
                                                QString externalUrl) {
    // QCoro tasks start when they are called, so both pings are under way before the first await.
    // With 40 ms and 900 ms, the whole takes about 900 ms, not the sum.
    auto internalProbe = pingServerUrl(tester, internalUrl);
    auto externalProbe = pingServerUrl(tester, externalUrl);
    const ProbeResult internal = co_await std::move(internalProbe);
    const ProbeResult external = co_await std::move(externalProbe);
    co_return ConnectivityResult{internal.latencyMs, external.latencyMs, internal.reachable,
                                 external.reachable};
}

std::optional<QString> chooseActiveUrl(const ConnectivityResult& r, const QString& internalUrl,
                                       const QString& externalUrl) {
    // A tie goes to the internal URL: 20 and 20 ms choose internal, 20 and 15 ms external.
    if (r.internalReachable && r.externalReachable) {
        return r.internalLatencyMs.value_or(kUnknownLatencyMs) <=
                       r.externalLatencyMs.value_or(kUnknownLatencyMs)
                   ? internalUrl
                   : externalUrl;
    }
    // With only one URL reachable, latency plays no part.
    if (r.internalReachable) {
        return internalUrl;
    }
    if (r.externalReachable) {
        return externalUrl;
    }
    return std::nullopt;
}

} // namespace kelvory
