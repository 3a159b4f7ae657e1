#include "exchange/export/vault_export_notifier.h"

#include "platform/app_error.h"
#include "platform/run_for.h"
#include "session/vault/decrypted_items.h"
#include "session/vault/vault_notifier.h"

#include <QPointer>

namespace kelvory {

VaultExportNotifier::VaultExportNotifier(ProviderContainer& container, QObject* parent)
    : VaultExportNotifier([&container] { return requireDecryptedItems(container); },
                          container.read(vaultExporterProvider), parent) {}

VaultExportNotifier::VaultExportNotifier(GatherItems gather, std::shared_ptr<VaultExportService> exporter,
                                         QObject* parent)
    : QObject(parent), m_gather(std::move(gather)), m_exporter(std::move(exporter)) {}

void VaultExportNotifier::setState(VaultExportState next) {
    m_state = std::move(next);
    emit changed();
}

QCoro::Task<> VaultExportNotifier::exportVault(ExportFormat format) {
    if (isRunning()) {
        co_return;
    }
    const Steps step(this);
    const GatherItems gather = m_gather;
    const auto exporter = m_exporter;
    setState(VaultExportRunning{format});
    VaultExportState next = VaultExportIdle{};
    try {
        QList<VaultItem> items = co_await gather();
        QString path;
        if (format == ExportFormat::json) {
            path = co_await step(exporter->exportJson(std::move(items)));
        } else {
            path = co_await step(exporter->exportCsv(std::move(items)));
        }
        next = VaultExportDone{path};
    } catch (const ContextGone&) {
        throw;
    } catch (const AppError& e) {
        if (e.code() != QLatin1String("export_cancelled")) {
            next = VaultExportFailed{e.failure()};
        }
    } catch (...) {
        next = VaultExportFailed{currentFailure()};
    }
    setState(std::move(next));
}

} // namespace kelvory
