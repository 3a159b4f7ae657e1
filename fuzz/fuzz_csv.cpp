// The CSV import: format detection and every reader over any text (a file the user picks
// may hold anything). A reader either fails with a CSV format error or gives at most one
// item or skip per record after the header; trimming and field splitting keep their promises
// on the same text.
#include "exchange/csv/bitwarden_csv_importer.h"
#include "exchange/csv/csv_importer.h"
#include "exchange/csv/csv_text.h"
#include "fuzz/support/fuzz_support.h"

using namespace kelvory;

namespace {

void readAs(DetectedCsvFormat format, const QString& text, qsizetype records) {
    CsvParseResult result;
    try {
        result = format == DetectedCsvFormat::bitwarden ? BitwardenCsvImporter().parse(text)
                                                        : CsvImporter(format).parse(text);
    } catch (const CsvFormatError& e) {
        fuzz::check(e.code().startsWith(QStringLiteral("csv_")), "unexpected CSV error code", e.code());
        return;
    }
    fuzz::check(result.items.size() + result.skipped <= std::max<qsizetype>(records - 1, 0),
                "a reader gave more items and skips than the text has rows", toString(format));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    const QString text = fuzz::text(data, size);

    const QString trimmed = trimCsv(text);
    fuzz::check(trimCsv(trimmed) == trimmed, "trimming twice changes the text", text);
    fuzz::check(trimmed.isEmpty() || (!isCsvWhiteSpace(trimmed.front()) && !isCsvWhiteSpace(trimmed.back())),
                "the trimmed text keeps white space at an end", text);

    const QStringList records = splitCsvRecords(stripUtf8Bom(text));
    if (!records.isEmpty()) {
        const QStringList fields = splitCsvFields(records.front());
        // A record without quotes is its fields joined again (a trailing comma adds none).
        if (!records.front().contains(QLatin1Char('"'))) {
            QString joined = fields.join(QLatin1Char(','));
            QString record = records.front();
            if (record.endsWith(QLatin1Char(','))) {
                record.chop(1);
            }
            fuzz::check(joined == record, "fields without quotes do not join back to their record",
                        records.front());
        }
    }

    (void)detectCsvFormat(text);
    // Every reader, as the user may pick any of them by hand.
    for (const DetectedCsvFormat format : kAllCsvFormats) {
        readAs(format, text, records.size());
    }
    return 0;
}
