#include "exchange/csv/csv_import_controller.h"

#include "exchange/csv/item_signature.h"
#include "platform/async_mutex.h"
#include "platform/run_for.h"

#include <QFileInfo>
#include <QSet>

#include <QCoroTimer>

#include <chrono>
#include <map>

namespace kelvory {

namespace {
// One turn per file for the app's whole run: a run outlives its screen, and another screen
// may pick the same file meanwhile.
std::shared_ptr<AsyncMutex> importTurnOf(const QString& fileKey) {
    static std::map<QString, std::weak_ptr<AsyncMutex>> turns;
    std::erase_if(turns, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<AsyncMutex> turn = turns[fileKey].lock();
    if (!turn) {
        turn = std::make_shared<AsyncMutex>();
        turns[fileKey] = turn;
    }
    return turn;
}

// The file as the open dialog named it: its full path, or its name when no path came.
QString fileKeyOf(const PickedCsvFile& file) {
    if (file.path.isEmpty()) {
        return file.name;
    }
    const QFileInfo info(file.path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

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
    const Steps step(this);
    const std::uint64_t generation = ++m_pickGeneration;
    m_fileKey = fileKeyOf(file);
    setState({.parsing = true, .fileName = file.name});
    CsvImportState next{.fileName = file.name};
    try {
        next.result =
            co_await step(kCsvImportService.importCsvInBackground(std::move(file.bytes), file.path));
    } catch (const std::exception& e) {
        next.parseFailure = parseFailureOf(e);
    }
    if (generation == m_pickGeneration) {
        setState(std::move(next));
    }
}

QCoro::Task<> CsvImportController::runCsvImport() {
    if (!m_state.canImport()) {
        co_return;
    }
    // Everything the run needs is held here, so it can finish after the controller is gone: it
    // awaits without steps, and only what it shows stops with the controller.
    const std::shared_ptr<const CsvImportResult> result = m_state.result;
    const TargetResolver resolve = m_resolveTarget;
    const std::shared_ptr<AsyncMutex> fileTurn = importTurnOf(m_fileKey);
    const auto publish = boundTo(this, [this](const std::function<void(CsvImportState&)>& change) {
        CsvImportState next = m_state;
        change(next);
        setState(std::move(next));
    });
    const int total = static_cast<int>(result->items.size());
    // Set before the first wait, so a second press finds the run under way.
    publish([total](CsvImportState& s) {
        s.importing = true;
        s.done = 0;
        s.total = total;
        s.outcome.reset();
    });
    // A run of the same file from a screen opened again waits for the one still going, and
    // then finds its items stored.
    const AsyncMutex::Guard turn = co_await fileTurn->lock();

    std::shared_ptr<ImportTarget> target;
    try {
        target = co_await resolve();
    } catch (...) {
        const Failure error = currentFailure();
        publish([&](CsvImportState& s) {
            s.importing = false;
            s.outcome = CsvImportFailed{error, 0, 0};
        });
        co_return;
    }
    if (!target->isOpen()) {
        publish([](CsvImportState& s) {
            s.importing = false;
            s.outcome = CsvImportVaultNotOpen{};
        });
        co_return;
    }

    int imported = 0;
    int duplicates = 0;
    try {
        QSet<QString> signatures = itemSignatures(co_await target->existingItems());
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
