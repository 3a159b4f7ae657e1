#pragma once

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The client of the connection test: 3 s for connecting, sending and receiving, no base
// URL, and the platform's certificate verification only, whatever the settings allow.
class ConnectionTester {
public:
    // timeoutMs: each of the three limits; 3 s in the app. The latencies are read on the clock
    // (the system's when none is given).
    explicit ConnectionTester(int timeoutMs = 3000, std::shared_ptr<Clock> clock = nullptr);
    HttpClient& client() { return m_client; }
    const Clock& clock() const { return *m_clock; }

private:
    HttpClient m_client;
    std::shared_ptr<Clock> m_clock;
};

extern const Provider<ConnectionTester> ConnectionTesterProvider;

struct ProbeResult {
    std::optional<int> latencyMs;
    bool reachable = false;
    bool operator==(const ProbeResult&) const = default;
};

struct ConnectivityResult {
    std::optional<int> internalLatencyMs;
    std::optional<int> externalLatencyMs;
    bool internalReachable = false;
    bool externalReachable = false;

    bool operator==(const ConnectivityResult&) const = default;
    QString toString() const;
};
size_t qHash(const ConnectivityResult& r, size_t seed = 0);

// One GET: any answer counts as reachable with its latency; a refused connection or a
// connect or send time-out counts as unreachable; other failures without an answer give
// nothing, so that the next path is tried.
QCoro::Task<std::optional<ProbeResult>> timedGet(ConnectionTester& tester, QString url);
// The URL with "/api/health/ping", "/alive" and "/" appended, in turn.
QCoro::Task<ProbeResult> pingServerUrl(ConnectionTester& tester, QString url);
// Both URLs at once.
QCoro::Task<ConnectivityResult> probeServerUrls(ConnectionTester& tester, QString internalUrl,
                                                QString externalUrl);

// The URL that the test makes active, or nothing when neither answered.
std::optional<QString> chooseActiveUrl(const ConnectivityResult& result, const QString& internalUrl,
                                       const QString& externalUrl);

} // namespace kelvory
