#pragma once

#include "core/secure_storage.h"

#include "platform/provider_container.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// The stored vault mode ("standalone", "server" or none), read once per instance. The mode is
// read through vaultModeProvider (currentVaultMode) and stored through storeVaultMode, which
// makes the provider read it again.
class VaultMode : public QObject {
    Q_OBJECT
public:
    explicit VaultMode(std::shared_ptr<const UiPreferences> storage);

    bool isLoading() const { return m_loading; }
    // None while loading, and when no mode is stored.
    const std::optional<QString>& mode() const { return m_mode; }
    // The value once the read has finished.
    QCoro::Task<std::optional<QString>> value();
    bool isStandalone() const { return m_mode == QLatin1String("standalone"); }

signals:
    void loaded();

private:
    QCoro::Task<> load(std::shared_ptr<const UiPreferences> storage);

    bool m_loading = true;
    std::optional<QString> m_mode;
};

extern const Provider<VaultMode> vaultModeProvider;

// The mode as the provider holds it, once it has been read.
QCoro::Task<std::optional<QString>> currentVaultMode(ProviderContainer& container);

// Stores the mode and reads it back: the secure store swallows a failed write, and a switch
// that did not happen must not be reported. Throws AppError "vault_mode_not_saved".
QCoro::Task<> writeVaultModeChecked(std::shared_ptr<const UiPreferences> storage, QString mode);

// writeVaultModeChecked, then vaultModeProvider reads the store again (also when the write
// failed, so readers see what the store holds).
QCoro::Task<> storeVaultMode(ProviderContainer& container, QString mode);

} // namespace kelvory
