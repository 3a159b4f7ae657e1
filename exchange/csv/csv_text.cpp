#include "exchange/csv/csv_text.h"

#include "platform/display_host.h"

namespace kelvory {

namespace {
constexpr QChar kQuote = u'"';
constexpr QChar kComma = u',';
constexpr QChar kLf = u'\n';
constexpr QChar kCr = u'\r';
constexpr QChar kBom = QChar(0xFEFF);
} // namespace

bool isCsvWhiteSpace(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0009 && u <= 0x000D) || u == 0x0020 || u == 0x0085 || u == 0x00A0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000 || u == 0xFEFF;
}

QString trimCsv(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isCsvWhiteSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isCsvWhiteSpace(text[end - 1])) {
        --end;
    }
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

QString stripUtf8Bom(const QString& text) {
    QString t = trimCsv(text);
    if (t.startsWith(kBom)) {
        t.remove(0, 1);
    }
    return t;
}

QStringList splitCsvRecords(const QString& text) {
    QStringList records;
    QString buffer;
    bool inQuotes = false;
    const auto flush = [&] {
        if (!buffer.isEmpty() || !records.isEmpty()) {
            records << buffer;
        }
        buffer.clear();
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == kQuote) {
            if (inQuotes && i + 1 < n && text[i + 1] == kQuote) {
                buffer += kQuote;
                buffer += kQuote;
                ++i;
            } else {
                inQuotes = !inQuotes;
                buffer += kQuote;
            }
        } else if ((c == kLf || c == kCr) && !inQuotes) {
            if (c == kCr && i + 1 < n && text[i + 1] == kLf) {
                ++i;
            }
            flush();
        } else {
            buffer += c;
        }
    }
    flush();
    return records;
}

QStringList splitCsvFields(const QString& record) {
    QStringList fields;
    const qsizetype n = record.size();
    qsizetype p = 0;
    while (p < n) {
        if (record[p] == kQuote) {
            ++p;
            QString value;
            while (p < n) {
                if (record[p] == kQuote) {
                    if (p + 1 < n && record[p + 1] == kQuote) {
                        value += kQuote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value += record[p++];
            }
            fields << value;
        } else {
            qsizetype end = record.indexOf(kComma, p);
            if (end < 0) {
                end = n;
            }
            fields << record.mid(p, end - p);
            p = end;
        }
        if (p < n && record[p] == kComma) {
            ++p;
        }
    }
    return fields;
}

CsvHeaderIndex csvHeaderIndex(const QStringList& fields) {
    CsvHeaderIndex index;
    for (int i = 0; i < fields.size(); ++i) {
        const QString name = trimCsv(fields[i]).toLower();
        if (!name.isEmpty()) {
            index.insert(name, i);
        }
    }
    return index;
}

QString csvColumnValue(const CsvHeaderIndex& header, const QStringList& row, const QString& column) {
    const auto it = header.constFind(column);
    if (it == header.constEnd() || *it >= row.size()) {
        return {};
    }
    return row[*it];
}

std::optional<QString> trimmedOrAbsent(const QString& value) {
    QString t = trimCsv(value);
    if (t.isEmpty()) {
        return std::nullopt;
    }
    return t;
}

std::optional<QString> verbatimOrAbsent(const QString& value) {
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

QString hostOfUrl(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    // The host as the launcher's browser reads it, so the name shows the host the link opens,
    // in the form the one rule of what is shown in Unicode decides (not Qt's own decoding,
    // which follows its list of top-level domains).
    const QString host = uriHost(text);
    return host.isEmpty() ? text : displayHost(host);
}

} // namespace kelvory
