/*
 * Accepts a strictly parsed URL with a host if it uses https, or http to localhost or a loopback
 * address.
 */
#include "platform/secure_url.h"

#include <QHostAddress>
#include <QUrl>

namespace kelvory {

bool isHttpsOrLoopbackUrl(const QString& baseUrl) {
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace kelvory
