// `CsvImporter` (Chrome/Edge/Brave, Firefox, Safari/iCloud, LastPass rows), `BitwardenCsvImporter`
// (also the app's own CSV export), `CsvParseResult`; `CsvImportService::importCsv` (detect, then
// read) and `importCsvInBackground` (file read, UTF-8 decoding with U+FFFD and parsing on a
// worker); `decodeCsvBytes`.
#pragma once

#include "core/vault_item.h"
#include "exchange/csv/csv_format.h"
#include "exchange/csv/csv_text.h"

#include <QList>

#include <functional>
#include <optional>

namespace kelvory {

// What a reader made of a text: the items in file order, and the rows that held data but gave
// no item.
struct CsvParseResult {
    QList<VaultItem> items;
    int skipped = 0;
};

inline const CsvParseResult kEmptyCsvParseResult{};

// Reads the browser and LastPass layouts (every format but bitwarden, which
// BitwardenCsvImporter reads).
class CsvImporter {
public:
    explicit CsvImporter(DetectedCsvFormat format) : m_format(format) {}

    DetectedCsvFormat format() const { return m_format; }
    // Throws CsvFormatError for a header without fields or without a required column, and
    // AppError "wrong_importer" when made for the bitwarden format.
    CsvParseResult parse(const QString& text) const;

private:
    DetectedCsvFormat m_format;
};

namespace csv_detail {

using RequiredColumns = std::function<void(const CsvHeaderIndex&)>;
using RowReader = std::function<std::optional<VaultItem>(const CsvHeaderIndex&, const QStringList&)>;

// The reading steps both readers share: header, required columns, then one row reader call
// per row that holds more than white space.
CsvParseResult parseRows(const QString& text, const RequiredColumns& required, const RowReader& read);
// Fails with csv_missing_column_<name> for the first of the names the header lacks.
void requireColumns(const CsvHeaderIndex& header, std::initializer_list<const char*> names);
// An imported item before its row's values: no id, folder or organisation, empty lists,
// revised at 1 January 1970 00:00 local time.
VaultItem importedItem(CipherType type, QString name);

} // namespace csv_detail

} // namespace kelvory
