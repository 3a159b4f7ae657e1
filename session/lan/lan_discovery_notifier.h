#pragma once

#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/provider_container.h"
#include "session/lan/discovered_server.h"
#include "session/lan/lan_discovery_service.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <variant>

namespace kelvory {

struct LanDiscoveryIdle {};
struct LanDiscoveryScanning {
    QList<DiscoveredServer> servers; // found so far
};
struct LanDiscoveryDone {
    QList<DiscoveredServer> servers; // found by the finished scan
};
struct LanDiscoveryFailed {
    // Why the scan could not start ("mdns_unavailable" when no mDNS responder runs,
    // "unsupported" where the platform has none).
    Failure failure;
};
using LanDiscoveryState =
    std::variant<LanDiscoveryIdle, LanDiscoveryScanning, LanDiscoveryDone, LanDiscoveryFailed>;

// Runs a LAN scan of limited length and publishes its progress.
class LanDiscoveryNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kScanMs = 8000;

    LanDiscoveryNotifier(std::shared_ptr<LanDiscoveryService> service, std::shared_ptr<TimerFactory> timers,
                         QObject* parent = nullptr);
    ~LanDiscoveryNotifier() override;

    const LanDiscoveryState& state() const { return m_state; }
    bool isScanning() const { return std::holds_alternative<LanDiscoveryScanning>(m_state); }

    // Scans for 8 s from an empty list; the list grows and shrinks as servers come and go.
    QCoro::Task<> startScan();
    // Ends the scan now; the servers found so far stay in the done state.
    QCoro::Task<> stopScan();

signals:
    void changed();

private:
    QCoro::Task<> finishScan(std::uint64_t scan);
    void setState(LanDiscoveryState next);
    void unsubscribe();

    std::shared_ptr<LanDiscoveryService> m_service;
    std::unique_ptr<Timer> m_stopTimer;
    QMetaObject::Connection m_subscription;
    LanDiscoveryState m_state = LanDiscoveryIdle{};
    // Raised by every start and stop, so a step that resumes after a later one changes nothing.
    std::uint64_t m_scan = 0;
};

extern const Provider<LanDiscoveryNotifier> LanDiscoveryProvider;

} // namespace kelvory
