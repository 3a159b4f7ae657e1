#pragma once

#include "exchange/export/vault_exporter.h"
#include "platform/failure.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <variant>

namespace kelvory {

enum class ExportFormat { json, csv };

struct VaultExportIdle {};
struct VaultExportRunning {
    ExportFormat format = ExportFormat::json;
};
struct VaultExportDone {
    QString path;
};
struct VaultExportFailed {
    Failure failure;
};
using VaultExportState =
    std::variant<VaultExportIdle, VaultExportRunning, VaultExportDone, VaultExportFailed>;

// Runs one export of the open vault and keeps its result for the settings screen: the
// decrypted items of the current vault (requireDecryptedItems), written by the exporter. A
// dismissed save dialog ends silently in the idle state. The confirmation and the
// re-verification of the user come before, from the screen.
class VaultExportNotifier : public QObject {
    Q_OBJECT
public:
    using GatherItems = std::function<QCoro::Task<QList<VaultItem>>()>;

    explicit VaultExportNotifier(ProviderContainer& container, QObject* parent = nullptr);
    VaultExportNotifier(GatherItems gather, std::shared_ptr<VaultExportService> exporter,
                        QObject* parent = nullptr);

    const VaultExportState& state() const { return m_state; }
    bool isRunning() const { return std::holds_alternative<VaultExportRunning>(m_state); }

    // Ignored while an export runs.
    QCoro::Task<> exportVault(ExportFormat format);

signals:
    void changed();

private:
    void setState(VaultExportState next);

    GatherItems m_gather;
    std::shared_ptr<VaultExportService> m_exporter;
    VaultExportState m_state = VaultExportIdle{};
};

} // namespace kelvory
