#include "exchange/csv/csv_import_controller.h"

#include "exchange/csv/item_signature.h"
#include "platform/async.h"

#include <QPointer>
#include <QSet>

#include <QCoroTimer>

#include <chrono>

namespace kelvory {

namespace {
CsvParseFailure parseFailureOf(const std::exception& e) {
    if (const auto* format = dynamic_cast<const CsvFormatError*>(&e)) {
        return {format->code() == QLatin1String("csv_format_unknown") ? CsvParseFailure::Kind::unknownFormat
                                                                      : CsvParseFailure::Kind::unreadable,
                format->code(), format->failure()};
    }
    return {CsvParseFailure::Kind::other, errorText(e), failureOf(e)};
}
} // namespace

CsvImportController::CsvImportController(ProviderContainer& container, QObject* parent)
    : CsvImportController([&container] { return currentImportTarget(container); }, parent) {}

CsvImportController::CsvImportController(TargetResolver resolveTarget, QObject* parent)
    : QObject(parent), m_resolveTarget(std::move(resolveTarget)) {}

void CsvImportController::setState(CsvImportState next) {
    m_state = std::move(next);
    emit changed();
}

void CsvImportController::clearPick() {
    if (!m_state.canPick()) {
        return;
    }
    ++m_pickGeneration;
    setState({});
}

QCoro::Task<> CsvImportController::parsePickedFile(PickedCsvFile file) {
    if (m_state.importing) {
        co_return;
    }
    QPointer<CsvImportController> guard(this);
    const std::uint64_t generation = ++m_pickGeneration;
    setState({.parsing = true, .fileName = file.name});
    CsvImportState next{.fileName = file.name};
    try {
        next.result = co_await kCsvImportService.importCsvInBackground(std::move(file.bytes), file.path);
    } catch (const std::exception& e) {
        next.parseFailure = parseFailureOf(e);
    }
    if (alive(guard) && generation == m_pickGeneration) {
        setState(std::move(next));
    }
}

QCoro::Task<> CsvImportController::runCsvImport() {
    if (!m_state.canImport()) {
        co_return;
    }
    QPointer<CsvImportController> guard(this);
    // Everything the run needs is held here, so it can finish after the controller is gone.
    const std::shared_ptr<const CsvImportResult> result = m_state.result;
    const TargetResolver resolve = m_resolveTarget;
    const auto publish = [&](const std::function<void(CsvImportState&)>& change) {
        if (alive(guard)) {
            CsvImportState next = m_state;
            change(next);
            setState(std::move(next));
        }
    };

    std::shared_ptr<ImportTarget> target;
    try {
        target = co_await resolve();
    } catch (...) {
        const Failure error = currentFailure();
        publish([&](CsvImportState& s) { s.outcome = CsvImportFailed{error, 0, 0}; });
        co_return;
    }
    if (!target->isOpen()) {
        publish([](CsvImportState& s) { s.outcome = CsvImportVaultNotOpen{}; });
        co_return;
    }
    const int total = static_cast<int>(result->items.size());
    publish([total](CsvImportState& s) {
        s.importing = true;
        s.done = 0;
        s.total = total;
        s.outcome.reset();
    });

    int imported = 0;
    int duplicates = 0;
    try {
        const QList<VaultItem> existing = co_await target->existingItems();
        QSet<QString> signatures;
        signatures.reserve(existing.size() + total);
        for (const VaultItem& item : existing) {
            signatures.insert(itemSignature(item));
        }
        // A row repeated in the same file joins the set once imported and then counts as a
        // duplicate.
        for (int i = 0; i < total; ++i) {
            const VaultItem& item = result->items[i];
            if (signatures.contains(itemSignature(item))) {
                ++duplicates;
            } else {
                const VaultItem stored = co_await target->createItem(item);
                signatures.insert(itemSignature(stored));
                ++imported;
            }
            const int done = i + 1;
            if (done % kBatchSize == 0 && done < total) {
                publish([done](CsvImportState& s) { s.done = done; });
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            }
        }
    } catch (...) {
        const Failure error = currentFailure();
        publish([&](CsvImportState& s) {
            s.importing = false;
            s.outcome = CsvImportFailed{error, imported, duplicates};
        });
        co_return;
    }
    publish([&](CsvImportState& s) {
        s.importing = false;
        s.done = total;
        s.outcome = CsvImportFinished{imported, duplicates, result->skipped};
    });
}

} // namespace kelvory
