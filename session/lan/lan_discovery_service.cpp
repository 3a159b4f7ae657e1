/*
 * Owns at most one active mDNS browser and turns its events into a list of servers, which it sends
 * out whole. Starts and stops take turns on one mutex, each holding it to its end, so a stop waits
 * until a start has succeeded or failed. A browser that failed or was stopped moves to m_retired,
 * and the next start that creates a browser frees it.
 */
#include "session/lan/lan_discovery_service.h"

#include "platform/app_error.h"
#include "platform/async_mutex.h"
#include "platform/log.h"
#include "platform/run_for.h"

namespace kelvory {

namespace {

// The turn of an AsyncMutex as a task, so that the wait for it can be a step.
QCoro::Task<AsyncMutex::Guard> lanTurnOf(std::shared_ptr<AsyncMutex> mutex) {
    co_return co_await mutex->lock();
}

} // namespace

LanDiscoveryService::LanDiscoveryService(std::shared_ptr<MdnsBrowserFactory> browsers, QObject* parent)
    : QObject(parent), m_browsers(std::move(browsers)), m_startStop(std::make_shared<AsyncMutex>()) {}

LanDiscoveryService::~LanDiscoveryService() {
    // The browser's own destructor stops its run before it goes.
    QObject::disconnect(m_subscription);
}

QCoro::Task<> LanDiscoveryService::startDiscovery() {
    const Steps step(this);
    const std::shared_ptr<AsyncMutex> mutex = m_startStop;
    const auto held = co_await step(lanTurnOf(mutex));
    // A second start while a browser exists leaves the list alone and sends no signal.
    if (m_browser) {
        co_return;
    }
    // Freed under the mutex, so a stop that is still awaiting this browser has finished first.
    m_retired.reset();
    m_servers.clear();
    emit serverListChanged(m_servers);
    m_browser = m_browsers->createBrowser(kLanServiceType);
    MdnsBrowser* browser = m_browser.get();
    // Connected before start(), so that events sent during the start are not missed.
    m_subscription =
        connect(browser, &MdnsBrowser::serviceEvent, this, &LanDiscoveryService::onDiscoveryEvent);
    try {
        co_await step(browser->start());
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        // m_browser has to be empty again after a failure, or the next start would take this
        // browser for a running one and return early.
        retireBrowser();
        throw;
    }
}

QCoro::Task<> LanDiscoveryService::stopDiscovery() {
    const Steps step(this);
    const std::shared_ptr<AsyncMutex> mutex = m_startStop;
    const auto held = co_await step(lanTurnOf(mutex));
    QObject::disconnect(m_subscription);
    if (!m_browser) {
        co_return;
    }
    // The raw pointer is taken first because retireBrowser empties m_browser; the object itself
    // lives on in m_retired while stop() is awaited.
    MdnsBrowser* browser = m_browser.get();
    retireBrowser();
    try {
        co_await browser->stop();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("LanDiscoveryService"),
                QStringLiteral("LanDiscoveryService.stop error: ") + errorText(e));
    }
}

void LanDiscoveryService::retireBrowser() {
    QObject::disconnect(m_subscription);
    m_retired = std::move(m_browser);
}

void LanDiscoveryService::onDiscoveryEvent(const MdnsEvent& event) {
    if (event.kind == MdnsEventKind::resolved) {
        const auto server = toDiscoveredServer(event.service);
        if (!server) {
            return;
        }
        // The search compares host and port only, so a server that returns with another name or
        // version overwrites its old entry.
        const qsizetype at = m_servers.indexOf(*server);
        if (at >= 0) {
            m_servers[at] = *server; // a server seen again keeps its place
        } else {
            m_servers.append(*server);
        }
        emit serverListChanged(m_servers);
    } else if (event.kind == MdnsEventKind::lost) {
        const QString host = event.service.host();
        if (host.isEmpty()) {
            return;
        }
        // Host and port are enough to find the entry, since equality looks at nothing else.
        DiscoveredServer gone;
        gone.host = host;
        gone.port = event.service.port;
        if (m_servers.removeAll(gone) > 0) {
            emit serverListChanged(m_servers);
        }
    }
}

const Provider<LanDiscoveryService> LanDiscoveryServiceProvider{
    "LanDiscoveryServiceProvider", [](ProviderContainer& c) {
        return std::make_shared<LanDiscoveryService>(c.read(mdnsBrowserFactoryProvider));
    }};

} // namespace kelvory
