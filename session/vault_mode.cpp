#include "session/vault_mode.h"

#include "platform/app_error.h"
#include "platform/run_for.h"

#include <QCoroSignal>

namespace kelvory {

VaultMode::VaultMode(std::shared_ptr<const UiPreferences> storage) {
    runFor(this, load(std::move(storage)), QStringLiteral("VaultMode"));
}

QCoro::Task<> VaultMode::load(std::shared_ptr<const UiPreferences> storage) {
    const Steps step(this);
    const std::optional<QString> mode = co_await step(storage->readVaultMode());
    m_mode = mode;
    m_loading = false;
    emit loaded();
}

QCoro::Task<std::optional<QString>> VaultMode::value() {
    if (m_loading) {
        const Steps step(this);
        co_await step(qCoro(this, &VaultMode::loaded));
    }
    // A copy first: g++ 12 gave callers an empty value for the member returned directly.
    const std::optional<QString> value = m_mode;
    co_return value;
}

QCoro::Task<std::optional<QString>> currentVaultMode(ProviderContainer& container) {
    // Held here: an invalidation meanwhile must not destroy the instance being awaited.
    const std::shared_ptr<VaultMode> mode = container.read(vaultModeProvider);
    if (mode->isLoading()) {
        co_await qCoro(mode.get(), &VaultMode::loaded);
    }
    const std::optional<QString> value = mode->mode();
    co_return value;
}

QCoro::Task<> writeVaultModeChecked(std::shared_ptr<const UiPreferences> storage, QString mode) {
    try {
        co_await storage->writeVaultMode(mode);
    } catch (const AppError& e) {
        // A full or read-only disk keeps its own words; any other refusal is the mode's.
        if (e.code() == kDiskFullFailure || e.code() == kReadOnlyPlaceFailure) {
            throw;
        }
        throw AppError(QStringLiteral("vault_mode_not_saved"), e.message());
    }
    // Awaited into a local: g++ 12 leaks the frame of a task awaited inside a comparison.
    const std::optional<QString> stored = co_await storage->readVaultMode();
    if (stored != mode) {
        throw AppError(QStringLiteral("vault_mode_not_saved"));
    }
}

QCoro::Task<> storeVaultMode(ProviderContainer& container, QString mode) {
    std::optional<AppError> failure;
    try {
        co_await writeVaultModeChecked(container.read(SecureStorageProvider), std::move(mode));
    } catch (const AppError& e) {
        failure = e;
    }
    container.invalidate(vaultModeProvider);
    if (failure) {
        throw *failure;
    }
}

const Provider<VaultMode> vaultModeProvider{
    "vaultModeProvider",
    [](ProviderContainer& c) { return std::make_shared<VaultMode>(c.read(SecureStorageProvider)); }};

} // namespace kelvory
