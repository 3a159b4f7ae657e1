#pragma once

#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "platform/failure.h"
#include "platform/provider_container.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

struct StandaloneUnlockIdle {};
struct StandaloneUnlockBusy {};
struct StandaloneUnlockDone {};
struct StandaloneUnlockFailed {
    // "wrong_password", "standalone_vault_not_found" (nothing stored to unlock), "vault_locked"
    // (a lock came while it ran; the vault stays locked), or the store's or key derivation's
    // own failure.
    Failure failure;
};
using StandaloneUnlockState =
    std::variant<StandaloneUnlockIdle, StandaloneUnlockBusy, StandaloneUnlockDone, StandaloneUnlockFailed>;

// Creates a new standalone vault and unlocks an existing one with the master password.
class StandaloneUnlockNotifier : public QObject {
    Q_OBJECT
public:
    StandaloneUnlockNotifier(std::shared_ptr<const SessionSecrets> storage,
                             std::shared_ptr<const UiPreferences> preferences,
                             std::shared_ptr<StandaloneKeyStore> keys,
                             std::shared_ptr<StandaloneVaultController> controller);

    const StandaloneUnlockState& state() const { return m_state; }
    QCoro::Task<> unlockStandaloneVault(QString password);
    QCoro::Task<> createStandaloneVault(QString password);
    // Back to idle after a failure (the screens clear the shown error with it); any other
    // state stays, so a running unlock is never ended by it.
    void resetStandaloneUnlock();

signals:
    void changed();

private:
    void setState(StandaloneUnlockState s);
    void finish(const std::optional<Failure>& failure);
    // Runs an unlock or create step and publishes how it ended (its failure, or a thrown one).
    QCoro::Task<> runStep(QCoro::Task<std::optional<Failure>> step);

    std::shared_ptr<const SessionSecrets> m_storage;
    std::shared_ptr<const UiPreferences> m_preferences;
    std::shared_ptr<StandaloneKeyStore> m_keys;
    std::shared_ptr<StandaloneVaultController> m_controller;
    StandaloneUnlockState m_state = StandaloneUnlockIdle{};
};

extern const Provider<StandaloneUnlockNotifier> StandaloneUnlockNotifierProvider;

} // namespace kelvory
