#include "exchange/csv/csv_import_service.h"

#include "exchange/csv/bitwarden_csv_importer.h"

#include <QFile>
#include <QtConcurrent>

#include <QCoroFuture>

#include <exception>

namespace kelvory {

CsvImportResult CsvImportService::importCsv(const QString& text) const {
    const auto format = detectCsvFormat(text);
    if (!format) {
        throw CsvFormatError(QStringLiteral("csv_format_unknown"));
    }
    CsvParseResult parsed = *format == DetectedCsvFormat::bitwarden ? BitwardenCsvImporter().parse(text)
                                                                    : CsvImporter(*format).parse(text);
    return {*format, std::move(parsed.items), parsed.skipped};
}

QCoro::Task<std::shared_ptr<const CsvImportResult>>
CsvImportService::importCsvInBackground(std::optional<QByteArray> bytes, QString path) const {
    struct Outcome {
        std::shared_ptr<const CsvImportResult> result;
        std::exception_ptr error;
    };
    // The failure travels back as a value: QtConcurrent would wrap it in its own exception type.
    auto job = QtConcurrent::run([bytes = std::move(bytes), path = std::move(path)]() -> Outcome {
        try {
            QByteArray content;
            if (bytes) {
                content = *bytes;
            } else {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) {
                    throw AppError(QStringLiteral("file_read_failed"),
                                   path + QStringLiteral(": ") + file.errorString());
                }
                content = file.readAll();
            }
            const QString text = decodeCsvBytes(content);
            return {std::make_shared<const CsvImportResult>(kCsvImportService.importCsv(text)), nullptr};
        } catch (...) {
            return {nullptr, std::current_exception()};
        }
    });
    const Outcome outcome = co_await job;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return outcome.result;
}

QString decodeCsvBytes(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

} // namespace kelvory
