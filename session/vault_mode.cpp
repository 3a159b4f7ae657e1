#include "session/vault_mode.h"

#include "platform/async.h"

#include <QCoroSignal>

namespace kelvory {

VaultMode::VaultMode(std::shared_ptr<SecureStorage> storage) {
    fireAndForget(load(std::move(storage)), QStringLiteral("VaultMode"));
}

QCoro::Task<> VaultMode::load(std::shared_ptr<SecureStorage> storage) {
    QPointer<VaultMode> guard(this);
    const std::optional<QString> mode = co_await storage->readVaultMode();
    if (!alive(guard)) {
        co_return;
    }
    m_mode = mode;
    m_loading = false;
    emit loaded();
}

QCoro::Task<std::optional<QString>> VaultMode::value() {
    if (m_loading) {
        QPointer<VaultMode> guard(this);
        co_await qCoro(this, &VaultMode::loaded);
        if (!alive(guard)) {
            co_return std::nullopt;
        }
    }
    co_return m_mode;
}

const Provider<VaultMode> vaultModeProvider{
    "vaultModeProvider",
    [](ProviderContainer& c) { return std::make_shared<VaultMode>(c.read(SecureStorageProvider)); }};

} // namespace kelvory
