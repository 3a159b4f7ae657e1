#pragma once

#include "platform/clock.h"
#include "platform/provider_container.h"
#include "tools/vault_statistics.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

class VaultLoadedState;

// The statistics of the loaded server vault, worked out again whenever its entries, items,
// folders or decryption progress change (a search, filter or selection leaves them as they
// are); nothing while no vault is loaded.
class VaultStatisticsNotifier : public QObject {
    Q_OBJECT
public:
    // current gives the loaded vault state (null while none is loaded); reload loads the vault
    // again. The provider passes the server vault's, and calls vaultChanged on each of its
    // publications.
    using CurrentState = std::function<std::shared_ptr<const VaultLoadedState>()>;
    VaultStatisticsNotifier(CurrentState current, std::function<void()> reload, std::shared_ptr<Clock> clock,
                            QObject* parent = nullptr);

    const std::optional<VaultStatistics>& statistics() const { return m_statistics; }
    // A reload is under way (the statistics shown are those of the vault before it).
    bool reloading() const { return m_reloading; }
    void reload() { m_reload(); }
    void vaultChanged();

signals:
    void changed();

private:
    struct Seen {
        const void* entries = nullptr;
        qsizetype entryCount = -1;
        const void* folders = nullptr;
        qsizetype folderCount = -1;
        qsizetype itemCount = -1;
        double progress = -1;
        bool operator==(const Seen&) const = default;
    };

    CurrentState m_current;
    std::function<void()> m_reload;
    std::shared_ptr<Clock> m_clock;
    bool m_reloading = false;
    std::optional<VaultStatistics> m_statistics;
    std::optional<Seen> m_seen;
};

extern const Provider<VaultStatisticsNotifier> vaultStatisticsProvider;

// "0 B" for 0 and below; below 1024 the plain number of bytes; then KB, MB and GB with one
// decimal (a "." in every language), 1024 GB and more staying in GB.
QString formatFileSize(qint64 bytes);
// count ÷ total as a whole percentage, halves away from zero; 0 when total is 0.
int sharePercent(qint64 count, qint64 total);
// The banner's percentage: progress × 100 kept in 0..100 and rounded (not a number: 0).
int decryptionPercent(double progress);

} // namespace kelvory
