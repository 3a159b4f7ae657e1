/*
 * Turns a login's stored TOTP text into settings, and settings plus a time into the digits a view
 * shows. Text enters through readTotpConfiguration, which hands otpauth URIs to parseOtpauthUri;
 * computeTotpCode passes the result to generateTotp, and formatTotpCode splits the digits for
 * reading. Failure travels as data: an unusable text loses its secret, a missing secret yields an
 * empty code, and an empty code is shown as dashes. Nothing is kept between calls.
 */
#include "tools/totp_code.h"

#include "platform/app_error.h"

#include <QUrl>
#include <QUrlQuery>

namespace kelvory {

namespace {

constexpr QStringView kOtpauthPrefix = u"otpauth://";

// Text that is no number or does not fit an int gives the fallback ("30s" does), but a readable
// number is returned unjudged: "0" comes back as 0 and is left to the range check in
// parseOtpauthUri.
int integerOr(const QUrlQuery& query, const QString& key, int fallback) {
    if (!query.hasQueryItem(key)) {
        return fallback;
    }
    bool ok = false;
    const int value = query.queryItemValue(key, QUrl::FullyDecoded).trimmed().toInt(&ok, 10);
    return ok ? value : fallback;
}

} // namespace

TotpConfiguration readTotpConfiguration(QStringView text) {
    const QStringView trimmed = text.trimmed();
    if (trimmed.startsWith(kOtpauthPrefix, Qt::CaseInsensitive)) {
        return parseOtpauthUri(trimmed);
    }
    TotpConfiguration config;
    config.secret = trimmed.toString();
    return config;
}

TotpConfiguration parseOtpauthUri(QStringView text, TotpConfiguration current) {
    const QUrl url(text.toString(), QUrl::TolerantMode);
    if (!url.isValid()) {
        current.secret.reset();
        return current;
    }
    const QUrlQuery query(url);
    TotpConfiguration config;
    if (query.hasQueryItem(QStringLiteral("secret"))) {
        config.secret = query.queryItemValue(QStringLiteral("secret"), QUrl::FullyDecoded);
    }
    config.period = integerOr(query, QStringLiteral("period"), TotpConfiguration::kDefaultPeriod);
    config.digits = integerOr(query, QStringLiteral("digits"), TotpConfiguration::kDefaultDigits);
    const QString algorithm =
        query.hasQueryItem(QStringLiteral("algorithm"))
            ? query.queryItemValue(QStringLiteral("algorithm"), QUrl::FullyDecoded).toUpper()
            : QStringLiteral("SHA1");
    config.algorithm = algorithm == u"SHA256"   ? TotpAlgorithm::sha256
                       : algorithm == u"SHA512" ? TotpAlgorithm::sha512
                                                : TotpAlgorithm::sha1;
    // The countdown divides by the period and the generator makes 6 to 10 digits: anything
    // else cannot show a code, so it reads as an unusable secret.
    if (config.period < 1 || config.digits < kTotpMinDigits || config.digits > kTotpMaxDigits) {
        config.secret.reset();
    }
    return config;
}

QString computeTotpCode(const TotpConfiguration& config, std::int64_t timeMs) {
    if (!config.secret || config.secret->isEmpty()) {
        return {};
    }
    try {
        return generateTotp(*config.secret, timeMs, config.algorithm, config.period, config.digits);
    } catch (const AppError&) {
        // An AppError from generateTotp ends here as an empty code, so a timer tick can call this
        // without a handler of its own.
        return {};
    }
}

QString formatTotpCode(QStringView code) {
    if (code.isEmpty()) {
        return QStringLiteral("--- ---");
    }
    const qsizetype half = code.size() / 2;
    return code.left(half).toString() + u' ' + code.mid(half).toString();
}

} // namespace kelvory
