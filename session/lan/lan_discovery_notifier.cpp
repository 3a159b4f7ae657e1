/*
 * Runs a time-limited scan on top of the discovery service and publishes it as a state plus a
 * changed() signal. startScan subscribes to the list, starts browsing and arms a timer; the timer
 * leads to finishScan, while stopScan ends the scan early. Each start or stop raises m_scan, and a
 * run that resumes from its await with an outdated number leaves the state alone.
 */
#include "session/lan/lan_discovery_notifier.h"

#include "platform/app_error.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"

namespace kelvory {

LanDiscoveryNotifier::LanDiscoveryNotifier(std::shared_ptr<LanDiscoveryService> service,
                                           std::shared_ptr<TimerFactory> timers, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_stopTimer(timers->createTimer()) {
    // m_scan is read when the timer fires, not when the callback is set, so finishScan gets the
    // number of the scan current at that moment.
    m_stopTimer->setCallback([this] { runFor(this, finishScan(m_scan), QStringLiteral("LanDiscovery")); });
}

LanDiscoveryNotifier::~LanDiscoveryNotifier() {
    m_stopTimer->stop();
    unsubscribe();
}

QCoro::Task<> LanDiscoveryNotifier::startScan() {
    const std::uint64_t scan = ++m_scan;
    m_stopTimer->stop();
    unsubscribe();
    m_subscription = connect(m_service.get(), &LanDiscoveryService::serverListChanged, this,
                             [this](const QList<DiscoveredServer>& servers) {
                                 // On a first start the state is not yet scanning, so lists sent
                                 // while browsing starts are dropped here; the snapshot taken
                                 // after the start makes up for them.
                                 if (isScanning()) {
                                     setState(LanDiscoveryScanning{servers});
                                 }
                             });
    const Steps step(this);
    std::optional<Failure> failure;
    try {
        co_await step(m_service->startDiscovery());
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        // The failure is only stored here, so that the check of the scan number comes first and a
        // superseded scan cannot publish its error.
        failure = currentFailure();
    }
    if (scan != m_scan) {
        co_return; // stopped or restarted meanwhile
    }
    if (failure) {
        unsubscribe();
        setState(LanDiscoveryFailed{*failure});
        co_return;
    }
    setState(LanDiscoveryScanning{m_service->serversSnapshot()});
    m_stopTimer->start(kScanMs);
}

QCoro::Task<> LanDiscoveryNotifier::finishScan(std::uint64_t scan) {
    const Steps step(this);
    co_await step(m_service->stopDiscovery());
    if (scan != m_scan) {
        co_return;
    }
    unsubscribe();
    setState(LanDiscoveryDone{m_service->serversSnapshot()});
}

QCoro::Task<> LanDiscoveryNotifier::stopScan() {
    const std::uint64_t scan = ++m_scan;
    m_stopTimer->stop();
    unsubscribe();
    // Taken before the await, so the done state shows what was known when the stop was asked for,
    // whatever arrives while it waits.
    const QList<DiscoveredServer> found = m_service->serversSnapshot();
    const Steps step(this);
    co_await step(m_service->stopDiscovery());
    if (scan != m_scan) {
        co_return;
    }
    setState(LanDiscoveryDone{found});
}

void LanDiscoveryNotifier::setState(LanDiscoveryState next) {
    m_state = std::move(next);
    emit changed();
}

void LanDiscoveryNotifier::unsubscribe() {
    QObject::disconnect(m_subscription);
    m_subscription = {};
}

const Provider<LanDiscoveryNotifier> LanDiscoveryProvider{"LanDiscoveryProvider", [](ProviderContainer& c) {
                                                              return std::make_shared<LanDiscoveryNotifier>(
                                                                  c.read(LanDiscoveryServiceProvider),
                                                                  c.read(timerFactoryProvider));
                                                          }};

} // namespace kelvory
