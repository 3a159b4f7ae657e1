#pragma once

#include <QString>

namespace kelvory {

// Whether a credential may be sent to this base URL: https, or plain http to a loopback host
// (where tests run their stand-ins).
bool isHttpsOrLoopbackUrl(const QString& baseUrl);

} // namespace kelvory
