/*
 * Stands in for mDNS discovery without touching the network. A test fills the factory with
 * services or a start failure; each browser it creates takes a copy, and on start either throws
 * the failure or reports the services as resolved.
 */
#pragma once

#include "platform/app_error.h"
#include "platform/mdns_browser.h"

#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace kelvory::test {

// A browser that announces the services it is given shortly after it starts, or fails to
// start as a machine without an mDNS responder does.
class AnnouncingBrowser final : public MdnsBrowser {
    Q_OBJECT
public:
    std::vector<MdnsService> services;
    std::optional<AppError> startFailure;

    QCoro::Task<> start() override {
        if (startFailure) {
            throw *startFailure;
        }
        // The zero timer announces from the event loop, after start() has returned. With this as
        // its context it does not fire once the browser is destroyed.
        QTimer::singleShot(0, this, [this] {
            for (const MdnsService& s : services) {
                MdnsEvent e;
                e.kind = MdnsEventKind::resolved;
                e.service = s;
                emit serviceEvent(e);
            }
        });
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
};

class AnnouncingBrowsers final : public MdnsBrowserFactory {
public:
    std::vector<MdnsService> services;
    std::optional<AppError> startFailure;

    // Copies the settings as they are now, so later changes to the factory reach only browsers
    // created afterwards.
    std::unique_ptr<MdnsBrowser> createBrowser(const QString&) override {
        auto b = std::make_unique<AnnouncingBrowser>();
        b->services = services;
        b->startFailure = startFailure;
        return b;
    }
};

inline MdnsService mdnsService(const QString& name, const QString& host, int port,
                               QList<MdnsTxtEntry> txt = {}) {
    MdnsService s;
    s.name = name;
    s.hostName = host;
    s.port = port;
    s.txt = std::move(txt);
    return s;
}

} // namespace kelvory::test
