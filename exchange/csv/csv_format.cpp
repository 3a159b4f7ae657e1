#include "exchange/csv/csv_format.h"

#include "exchange/csv/csv_text.h"

#include <QSet>

namespace kelvory {

QString toString(DetectedCsvFormat format) {
    switch (format) {
    case DetectedCsvFormat::bitwarden:
        return QStringLiteral("DetectedCsvFormat.bitwarden");
    case DetectedCsvFormat::chrome:
        return QStringLiteral("DetectedCsvFormat.chrome");
    case DetectedCsvFormat::firefox:
        return QStringLiteral("DetectedCsvFormat.firefox");
    case DetectedCsvFormat::safari:
        return QStringLiteral("DetectedCsvFormat.safari");
    case DetectedCsvFormat::lastPass:
        return QStringLiteral("DetectedCsvFormat.lastPass");
    }
    return {};
}

QString displayName(DetectedCsvFormat format) {
    switch (format) {
    case DetectedCsvFormat::bitwarden:
        return QStringLiteral("Bitwarden / Kelvory");
    case DetectedCsvFormat::chrome:
        return QStringLiteral("Chrome / Edge / Brave");
    case DetectedCsvFormat::firefox:
        return QStringLiteral("Firefox");
    case DetectedCsvFormat::safari:
        return QStringLiteral("Safari / iCloud Keychain");
    case DetectedCsvFormat::lastPass:
        return QStringLiteral("LastPass");
    }
    return {};
}

std::optional<DetectedCsvFormat> detectFormatFromHeader(const QStringList& fields) {
    QSet<QString> names;
    for (const QString& f : fields) {
        names.insert(trimCsv(f).toLower());
    }
    const auto has = [&](const char* name) { return names.contains(QLatin1String(name)); };
    if (has("httprealm") || has("formactionorigin") || has("timepasswordchanged")) {
        return DetectedCsvFormat::firefox;
    }
    if (has("type") && has("name")) {
        return DetectedCsvFormat::bitwarden;
    }
    if (has("grouping") && has("url") && has("password")) {
        return DetectedCsvFormat::lastPass;
    }
    if (has("title") && has("url") && has("password") && !has("name")) {
        return DetectedCsvFormat::safari;
    }
    if (has("name") && has("url") && has("password")) {
        return DetectedCsvFormat::chrome;
    }
    return std::nullopt;
}

std::optional<DetectedCsvFormat> detectCsvFormat(const QString& text) {
    const QString body = stripUtf8Bom(text);
    if (body.isEmpty()) {
        return std::nullopt;
    }
    const QStringList records = splitCsvRecords(body);
    if (records.isEmpty()) {
        return std::nullopt;
    }
    const QStringList header = splitCsvFields(records.first());
    if (header.isEmpty()) {
        return std::nullopt;
    }
    return detectFormatFromHeader(header);
}

} // namespace kelvory
