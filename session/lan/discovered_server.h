#pragma once

#include "platform/mdns_browser.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace kelvory {

// The service type vault servers announce on the local network.
inline const QString kLanServiceType = QStringLiteral("_kelvory._tcp");

// A vault server found on the local network. Two servers are the same server when host and
// port agree; name, flags, mode and version take no part.
struct DiscoveredServer {
    QString name;
    QString host; // a host name, or an address when no host name is known
    int port = 0;
    bool https = false;
    std::optional<QString> mode;
    std::optional<QString> version;

    // host ":" port
    QString key() const;
    bool operator==(const DiscoveredServer& other) const { return key() == other.key(); }
};

size_t qHash(const DiscoveredServer& server, size_t seed = 0);

// Absent stays absent; "true"/"1" and "false"/"0" in any case; anything else is absent.
std::optional<bool> parseTxtBool(const std::optional<QString>& value);

// Nothing for a service without a host; TXT "https", "mode" and "version" are read.
std::optional<DiscoveredServer> toDiscoveredServer(const MdnsService& service);

// The URL the server setup takes: "https" or "http", "://", the host without one trailing
// ".", ":" and the port. An IPv6 address goes in brackets, without its zone.
QString discoveredServerUrl(const DiscoveredServer& server);

} // namespace kelvory
