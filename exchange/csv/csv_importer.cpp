#include "exchange/csv/csv_importer.h"

#include "platform/app_error.h"

#include <stdexcept>

namespace kelvory {

namespace csv_detail {

CsvParseResult parseRows(const QString& text, const RequiredColumns& required, const RowReader& read) {
    const QString body = stripUtf8Bom(text);
    if (body.isEmpty()) {
        return kEmptyCsvParseResult;
    }
    const QStringList records = splitCsvRecords(body);
    if (records.isEmpty()) {
        return kEmptyCsvParseResult;
    }
    const QStringList headerFields = splitCsvFields(records.first());
    if (headerFields.isEmpty()) {
        throw CsvFormatError(QStringLiteral("csv_empty_header"));
    }
    const CsvHeaderIndex header = csvHeaderIndex(headerFields);
    required(header);

    CsvParseResult result;
    result.items.reserve(records.size() - 1);
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList row = splitCsvFields(records[i]);
        const bool blank =
            std::all_of(row.begin(), row.end(), [](const QString& f) { return trimCsv(f).isEmpty(); });
        if (blank) {
            continue;
        }
        if (auto item = read(header, row)) {
            result.items << std::move(*item);
        } else {
            ++result.skipped;
        }
    }
    return result;
}

void requireColumns(const CsvHeaderIndex& header, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!header.contains(QLatin1String(name))) {
            throw CsvFormatError(QStringLiteral("csv_missing_column_") + QLatin1String(name));
        }
    }
}

VaultItem importedItem(CipherType type, QString name) {
    VaultItem item;
    item.type = type;
    item.name = std::move(name);
    item.revisionDate = DateTime::localFromFields(1970, 1, 1);
    return item;
}

} // namespace csv_detail

namespace {

using namespace csv_detail;

struct Row {
    const CsvHeaderIndex& header;
    const QStringList& fields;
    QString operator()(const char* column) const {
        return csvColumnValue(header, fields, QLatin1String(column));
    }
    QString trimmed(const char* column) const { return trimCsv((*this)(column)); }
};

QStringList uriList(const QString& trimmedUrl) {
    return trimmedUrl.isEmpty() ? QStringList{} : QStringList{trimmedUrl};
}

VaultItem loginFrom(const Row& row, QString name, const QString& url, std::optional<QString> totp) {
    VaultItem item = importedItem(CipherType::login, std::move(name));
    item.login = ItemLogin{verbatimOrAbsent(row("username")), verbatimOrAbsent(row("password")),
                           std::move(totp), uriList(url), std::nullopt};
    return item;
}

std::optional<VaultItem> readChrome(const CsvHeaderIndex& header, const QStringList& fields) {
    const Row row{header, fields};
    const QString url = row.trimmed("url");
    QString name = row.trimmed("name");
    if (name.isEmpty()) {
        name = hostOfUrl(url);
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    VaultItem item = loginFrom(row, std::move(name), url, std::nullopt);
    item.notes = trimmedOrAbsent(header.contains(QStringLiteral("note")) ? row("note") : row("notes"));
    return item;
}

std::optional<VaultItem> readFirefox(const CsvHeaderIndex& header, const QStringList& fields) {
    const Row row{header, fields};
    const QString url = row.trimmed("url");
    QString name = hostOfUrl(url);
    if (name.isEmpty()) {
        const QString realm = row.trimmed("httprealm");
        name = realm.isEmpty() ? url : realm;
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return loginFrom(row, std::move(name), url, std::nullopt);
}

std::optional<VaultItem> readSafari(const CsvHeaderIndex& header, const QStringList& fields) {
    const Row row{header, fields};
    const QString url = row.trimmed("url");
    QString name = row.trimmed("title");
    if (name.isEmpty()) {
        name = hostOfUrl(url);
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    VaultItem item = loginFrom(row, std::move(name), url, trimmedOrAbsent(row("otpauth")));
    item.notes = trimmedOrAbsent(row("notes"));
    return item;
}

std::optional<VaultItem> readLastPass(const CsvHeaderIndex& header, const QStringList& fields) {
    const Row row{header, fields};
    const QString url = row.trimmed("url");
    // LastPass writes its secure notes with this placeholder URL.
    const bool secureNote = url == QLatin1String("http://sn");
    QString name = row.trimmed("name");
    if (name.isEmpty()) {
        name = secureNote ? QStringLiteral("Note") : hostOfUrl(url);
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    VaultItem item = secureNote ? importedItem(CipherType::secureNote, std::move(name))
                                : loginFrom(row, std::move(name), url, trimmedOrAbsent(row("totp")));
    item.notes = trimmedOrAbsent(row("extra"));
    item.favorite = row.trimmed("fav") == QLatin1String("1");
    return item;
}

} // namespace

CsvParseResult CsvImporter::parse(const QString& text) const {
    RowReader reader;
    RequiredColumns required;
    switch (m_format) {
    case DetectedCsvFormat::bitwarden:
        throw AppError(QStringLiteral("wrong_importer"),
                       QStringLiteral("Use BitwardenCsvImporter for bitwarden format"));
    case DetectedCsvFormat::chrome:
        reader = readChrome;
        required = [](const CsvHeaderIndex& h) { requireColumns(h, {"url", "password"}); };
        break;
    case DetectedCsvFormat::firefox:
        reader = readFirefox;
        required = [](const CsvHeaderIndex& h) { requireColumns(h, {"url", "password"}); };
        break;
    case DetectedCsvFormat::safari:
        reader = readSafari;
        required = [](const CsvHeaderIndex& h) {
            requireColumns(h, {"url", "password"});
            if (!h.contains(QStringLiteral("title")) && !h.contains(QStringLiteral("name"))) {
                throw CsvFormatError(QStringLiteral("csv_missing_column_title"));
            }
        };
        break;
    case DetectedCsvFormat::lastPass:
        reader = readLastPass;
        required = [](const CsvHeaderIndex& h) {
            requireColumns(h, {"url", "password"});
            if (!h.contains(QStringLiteral("name")) && !h.contains(QStringLiteral("title"))) {
                throw CsvFormatError(QStringLiteral("csv_missing_column_name"));
            }
        };
        break;
    }
    return parseRows(text, required, reader);
}

} // namespace kelvory
