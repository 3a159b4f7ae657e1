#pragma once

#include "platform/mdns_browser.h"
#include "platform/provider_container.h"
#include "session/lan/discovered_server.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class AsyncMutex;

// Browses for vault servers and keeps those found, keyed by host and port, in the order they
// first appeared. Lives on the UI thread, as long as the state container.
class LanDiscoveryService : public QObject {
    Q_OBJECT
public:
    explicit LanDiscoveryService(std::shared_ptr<MdnsBrowserFactory> browsers, QObject* parent = nullptr);
    ~LanDiscoveryService() override;

    // Starts browsing unless a browser is running (or starting). Empties the list first.
    // Fails with the browser's error when browsing cannot start; nothing then runs.
    QCoro::Task<> startDiscovery();
    // Stops browsing; never fails. The servers found stay. Waits for a start in flight, so a
    // stop right after a start always leaves nothing running.
    QCoro::Task<> stopDiscovery();
    QList<DiscoveredServer> serversSnapshot() const { return m_servers; }
    bool isBrowsing() const { return m_browser != nullptr; }

signals:
    // Every change of the list, as the whole new list. Late listeners see only later lists.
    void serverListChanged(const QList<kelvory::DiscoveredServer>& servers);

private:
    void onDiscoveryEvent(const MdnsEvent& event);
    void retireBrowser();

    std::shared_ptr<MdnsBrowserFactory> m_browsers;
    std::unique_ptr<MdnsBrowser> m_browser; // starting or running
    // The last browser that ran, kept until the next start: it may still be in the middle of
    // emitting or finishing a step when its run ends, so it is never destroyed right there.
    std::unique_ptr<MdnsBrowser> m_retired;
    QMetaObject::Connection m_subscription;
    QList<DiscoveredServer> m_servers;
    // A start and a stop never interleave. Shared, so a run suspended while the service goes
    // still releases a live mutex.
    std::shared_ptr<AsyncMutex> m_startStop;
};

extern const Provider<LanDiscoveryService> LanDiscoveryServiceProvider;

} // namespace kelvory
