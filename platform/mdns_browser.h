#pragma once

#include "platform/provider_container.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// One TXT attribute: "key=value", or a bare "key" without a value.
struct MdnsTxtEntry {
    QString key;
    std::optional<QString> value;
};

// A DNS-SD service instance as the browser knows it.
struct MdnsService {
    QString name; // the instance name, e.g. "Office Vault"
    QString type; // e.g. "_kelvory._tcp"
    QString domain;
    // Filled once the instance has been resolved; empty before.
    QString hostName; // e.g. "vault.local."
    QString address;  // text form of the resolved address, IPv6 without a zone
    int port = 0;
    QList<MdnsTxtEntry> txt; // in the order of the record

    // The host to reach the service at: its host name when known, else its address.
    QString host() const { return hostName.isEmpty() ? address : hostName; }
    // The first value of the key (keys compare without regard to case); absent when the key
    // is missing or has no value.
    std::optional<QString> txtValue(const QString& key) const;
};

enum class MdnsEventKind {
    started,       // browsing began
    found,         // an instance appeared; not resolved yet
    resolved,      // an instance resolved: host, address, port and TXT are set
    resolveFailed, // an instance could not be resolved (error set)
    lost,          // an instance was withdrawn (see MdnsBrowser::serviceEvent)
    stopped,       // browsing ended
    failed,        // the responder went away while browsing (error set)
};

struct MdnsEvent {
    MdnsEventKind kind = MdnsEventKind::started;
    MdnsService service;
    QString error;
};

// Browses one service type on the local network. Lives on the UI thread and reports there.
class MdnsBrowser : public QObject {
    Q_OBJECT
public:
    // Starts browsing. Throws AppError "mdns_unavailable" when no mDNS responder answers
    // (its message says why) and "unsupported" where the platform has no mDNS browsing.
    virtual QCoro::Task<> start() = 0;
    // Stops browsing; after "stopped" no event follows. Never fails; stopping a browser that
    // does not run does nothing.
    virtual QCoro::Task<> stop() = 0;

signals:
    // A lost instance carries the host and port it resolved to only when no other instance
    // that is still present resolved to the same host and port (the same server seen on two
    // interfaces or over IPv4 and IPv6 goes only when its last instance goes); otherwise, and
    // for an instance that never resolved, the host is empty.
    void serviceEvent(const kelvory::MdnsEvent& event);
};

class MdnsBrowserFactory {
public:
    virtual ~MdnsBrowserFactory() = default;
    virtual std::unique_ptr<MdnsBrowser> createBrowser(const QString& serviceType) = 0;
};

// The entries of a TXT record in its wire form (length-prefixed strings), read as the
// browser reads a resolved record, in record order; none for a malformed record.
std::optional<QList<MdnsTxtEntry>> parseMdnsTxtRecord(const QByteArray& rdata);

// The platform's browser: the Avahi daemon's, through its client library.
std::shared_ptr<MdnsBrowserFactory> createAvahiBrowserFactory();

extern const Provider<MdnsBrowserFactory> mdnsBrowserFactoryProvider;

} // namespace kelvory

Q_DECLARE_METATYPE(kelvory::MdnsEvent)
