#pragma once

#include "exchange/csv/csv_import_service.h"
#include "exchange/vault_access/import_target.h"
#include "platform/failure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

// Why a picked file gave no parse result.
struct CsvParseFailure {
    enum class Kind {
        unknownFormat, // "csv_format_unknown": no layout recognised
        unreadable,    // another format code ("csv_empty_header", "csv_missing_column_<name>")
        other          // not a format failure; detail is its text form
    };
    Kind kind = Kind::other;
    QString detail;  // the code, or the text form for `other`
    Failure failure; // what the screen names to the user for `other`
};

// How the last import run ended; the screen shows it once and forgets nothing else.
struct CsvImportVaultNotOpen {};
struct CsvImportFinished {
    int imported = 0;
    int duplicates = 0;
    int skipped = 0; // the parse result's skipped rows
};
struct CsvImportFailed {
    Failure failure;
    int imported = 0;
    int duplicates = 0;
};
using CsvImportOutcome = std::variant<CsvImportVaultNotOpen, CsvImportFinished, CsvImportFailed>;

// The state behind the CSV import screen; immutable, replaced whole.
struct CsvImportState {
    bool parsing = false;
    bool importing = false;
    std::optional<QString> fileName;
    std::shared_ptr<const CsvImportResult> result;
    std::optional<CsvParseFailure> parseFailure;
    // Progress of the running import, in items of the parse result.
    int done = 0;
    int total = 0;
    std::optional<CsvImportOutcome> outcome;

    bool canPick() const { return !parsing && !importing; }
    bool canImport() const { return canPick() && result && !result->items.isEmpty(); }
};

// A file the open dialog gave: its bytes when it could read them, else its path.
struct PickedCsvFile {
    QString name;
    QString path;
    std::optional<QByteArray> bytes;
};

// Parses a picked CSV file and imports its items into the open vault, skipping items whose
// signature the vault (or an earlier row) already has. Parsing runs on a worker; the import
// stores one item at a time, each awaited, and publishes its progress once per batch, giving
// the event loop a turn between batches. An import goes on to its end when its controller is
// destroyed meanwhile, without publishing anything. Runs of one file take turns, also those of
// another controller, so a file picked again while its run goes on is not imported twice.
class CsvImportController : public QObject {
    Q_OBJECT
public:
    using TargetResolver = std::function<QCoro::Task<std::shared_ptr<ImportTarget>>()>;

    // The target of the current vault mode (currentImportTarget).
    explicit CsvImportController(ProviderContainer& container, QObject* parent = nullptr);
    CsvImportController(TargetResolver resolveTarget, QObject* parent = nullptr);

    static constexpr int kBatchSize = 50;

    const CsvImportState& state() const { return m_state; }

    // Before the file dialog opens: forgets the previous file, result, failure and outcome.
    void clearPick();
    // Reads and parses the file; ignored while an import runs.
    QCoro::Task<> parsePickedFile(PickedCsvFile file);
    // Imports the parse result; ignored unless canImport().
    QCoro::Task<> runCsvImport();

signals:
    void changed();

private:
    void setState(CsvImportState next);

    TargetResolver m_resolveTarget;
    CsvImportState m_state;
    // Raised by every pick, so that an older parse still running does not publish.
    std::uint64_t m_pickGeneration = 0;
    // The picked file, by which runs of the same file take turns.
    QString m_fileKey;
};

} // namespace kelvory
