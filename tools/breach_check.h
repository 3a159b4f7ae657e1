// `passwordSha1Hex`, `rangeReplyCount` (a range reply's count for a suffix),
// `checkPasswordsForBreaches`: one GET "/range/<5 hex digits>" with "Add-Padding: true" per
// distinct prefix, `BreachCheckSettings::parallelRequests` at a time, connect/send/receive
// time-outs; a transport failure or a refused certificate stops the run; every password left
// without an answer counts as unchecked. `breachCheckSettingsProvider` holds the base URL (the
// public range service by default).
#pragma once

#include "platform/provider_container.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

namespace kelvory {

// Where and how the range lookups of the breach check go. Only the first five hexadecimal
// digits of a password's SHA-1 ever leave the device; the match against the rest is local.
struct BreachCheckSettings {
    QString rangeBaseUrl = QStringLiteral("https://api.pwnedpasswords.com");
    int connectTimeoutMs = 10000;
    int sendTimeoutMs = 10000;
    int receiveTimeoutMs = 10000;
    // Lookups of distinct prefixes in flight at once.
    int parallelRequests = 4;
};

extern const Provider<BreachCheckSettings> breachCheckSettingsProvider;

// The most a range reply may hold: some hundreds of lines of 35 digits and a count, with the
// padding the service adds, come to tens of kilobytes.
inline constexpr qint64 kRangeReplyLimit = 256 * 1024;

// SHA-1 over the password's UTF-8 bytes as 40 upper-case hexadecimal digits.
QString passwordSha1Hex(const QString& password);

// The count a range reply gives for a 35-digit suffix: lines "SUFFIX:COUNT", trimmed, the
// suffix compared upper-cased; a matching line without a count, or with one that does not
// read as a number, counts 1. Zero when no line matches (filler lines carry 0).
qint64 rangeReplyCount(const QByteArray& body, const QString& suffix);

struct BreachCheckOutcome {
    // Each password whose lookup answered: whether it appears in a breach.
    QHash<QString, bool> found;
    // Distinct passwords whose lookup failed or, after a transport failure, never ran.
    int unchecked = 0;
};

// Looks the passwords up by prefix: one request per distinct prefix (passwords sharing one
// share the request), a few at a time. A transport failure (no connection, a time-out, a
// refused certificate) stops further requests; every password left without an answer counts
// as unchecked, never as "not found".
QCoro::Task<BreachCheckOutcome> checkPasswordsForBreaches(QList<QString> passwords,
                                                          BreachCheckSettings settings);

} // namespace kelvory
