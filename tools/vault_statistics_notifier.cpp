/*
 * Keeps the vault's statistics in step with the loaded state, and formats sizes and percentages
 * for display. Each change signal of the vault leads to vaultChanged, which compares a cheap
 * fingerprint of the state with the last one and counts again only on a difference; a change of
 * the reload flag alone is announced without counting.
 */
#include "tools/vault_statistics_notifier.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"
#include "session/vault/vault_notifier.h"

#include <cmath>

namespace kelvory {

VaultStatisticsNotifier::VaultStatisticsNotifier(CurrentState current, std::function<void()> reload,
                                                 std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_current(std::move(current)), m_reload(std::move(reload)), m_clock(std::move(clock)) {
    vaultChanged();
}

void VaultStatisticsNotifier::vaultChanged() {
    const LoadedStatePtr state = m_current();
    const bool reloading = state && state->reloading;
    const bool reloadChanged = reloading != m_reloading;
    m_reloading = reloading;
    if (!state) {
        // With no vault the fingerprint goes too, so the next one loaded is always counted.
        if (m_seen || m_statistics || reloadChanged) {
            m_seen.reset();
            m_statistics.reset();
            emit changed();
        }
        return;
    }
    // Addresses and sizes stand in for the contents, so nothing is compared element by element;
    // the pointers are never followed.
    const Seen seen{state->entries.constData(),
                    state->entries.size(),
                    state->folders.constData(),
                    state->folders.size(),
                    static_cast<qsizetype>(state->items.size()),
                    state->decryptProgress};
    if (m_seen == seen) {
        if (reloadChanged) {
            emit changed();
        }
        return;
    }
    m_seen = seen;
    m_statistics = computeVaultStatistics(*state, m_clock->now());
    emit changed();
}

const Provider<VaultStatisticsNotifier> vaultStatisticsProvider{
    "vaultStatisticsProvider", [](ProviderContainer& c) {
        const auto vault = c.read(VaultStateProvider);
        auto notifier = std::make_shared<VaultStatisticsNotifier>(
            [vault] { return vault->currentLoadedState(); },
            [vault] { runFor(vault.get(), vault->loadVault(), QStringLiteral("VaultStatistics")); },
            c.read(clockProvider));
        QObject::connect(vault.get(), &VaultNotifier::changed, notifier.get(),
                         &VaultStatisticsNotifier::vaultChanged);
        return notifier;
    }};

QString formatFileSize(qint64 bytes) {
    if (bytes <= 0) {
        return QStringLiteral("0 B");
    }
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 bytes is divided once and reads "1.5 KB"; the unit limit keeps the index inside the
    // table.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

int sharePercent(qint64 count, qint64 total) {
    if (total == 0) {
        return 0;
    }
    // 1 of 8 is 12.5 and gives 13.
    return static_cast<int>(std::round(static_cast<double>(count) / static_cast<double>(total) * 100.0));
}

int decryptionPercent(double progress) {
    // Tested first because std::clamp passes a NaN through, and converting one to int is
    // undefined.
    if (std::isnan(progress)) {
        return 0;
    }
    return static_cast<int>(std::round(std::clamp(progress * 100.0, 0.0, 100.0)));
}

} // namespace kelvory
