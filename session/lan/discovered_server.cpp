/*
 * Turns a resolved mDNS service into a server entry, defines when two entries are the same, and
 * builds the URL for one. Equality and hash both go through key(), so equal entries hash alike, as
 * hashed containers require. A change to key() therefore changes both.
 */
#include "session/lan/discovered_server.h"

namespace kelvory {

QString DiscoveredServer::key() const {
    return host + QLatin1Char(':') + QString::number(port);
}

size_t qHash(const DiscoveredServer& server, size_t seed) {
    return qHash(server.key(), seed);
}

std::optional<bool> parseTxtBool(const std::optional<QString>& value) {
    if (!value) {
        return std::nullopt;
    }
    const QString v = value->toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1")) {
        return true;
    }
    if (v == QLatin1String("false") || v == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}

std::optional<DiscoveredServer> toDiscoveredServer(const MdnsService& service) {
    const QString host = service.host();
    if (host.isEmpty()) {
        return std::nullopt;
    }
    return DiscoveredServer{service.name,
                            host,
                            service.port,
                            parseTxtBool(service.txtValue(QStringLiteral("https"))).value_or(false),
                            service.txtValue(QStringLiteral("mode")),
                            service.txtValue(QStringLiteral("version"))};
}

QString discoveredServerUrl(const DiscoveredServer& server) {
    QString host = server.host;
    if (host.endsWith(QLatin1Char('.'))) {
        host.chop(1);
    }
    if (host.contains(QLatin1Char(':'))) {
        // An IPv6 address. A zone names an interface of this machine only and has no place in
        // a URL that is stored and used later.
        const qsizetype zone = host.indexOf(QLatin1Char('%'));
        if (zone >= 0) {
            host.truncate(zone);
        }
        if (!host.startsWith(QLatin1Char('['))) {
            host = QLatin1Char('[') + host + QLatin1Char(']');
        }
    }
    return (server.https ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://") + host +
           QLatin1Char(':') + QString::number(server.port);
}

} // namespace kelvory
