#include "session/auth/reprompt_controller.h"

#include "session/vault_mode.h"

#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "session/auth/auth_service.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_ui.h"

namespace kelvory {

RepromptController::RepromptController(std::shared_ptr<LocalAuth> localAuth, std::shared_ptr<SessionUi> ui,
                                       std::shared_ptr<const SessionSecrets> storage,
                                       std::shared_ptr<AuthService> auth, VaultModeReader vaultMode)
    : m_localAuth(std::move(localAuth)), m_ui(std::move(ui)), m_storage(std::move(storage)),
      m_auth(std::move(auth)), m_vaultMode(std::move(vaultMode)) {}

bool isRepromptProtected(int reprompt) {
    return reprompt == 1;
}

QCoro::Task<bool> RepromptController::verifyUserFor(int reprompt, QPointer<QObject> context) {
    if (!isRepromptProtected(reprompt)) {
        co_return true;
    }
    co_return co_await verifyUser(std::move(context));
}

QCoro::Task<bool> RepromptController::verifyUser(QPointer<QObject> context) {
    if (co_await authenticateBiometric(m_ui->repromptReason(context))) {
        co_return true;
    }
    if (!context) {
        co_return false;
    }
    const std::optional<bool> confirmed = co_await showMasterPasswordDialog(context);
    co_return confirmed.value_or(false);
}

QCoro::Task<bool> RepromptController::authenticateBiometric(QString reason) {
    try {
        auto localAuth = m_localAuth;
        const QStringList kinds = co_await localAuth->availableBiometrics();
        if (kinds.isEmpty()) {
            co_return false;
        }
        co_return co_await localAuth->authenticate(reason, BiometricRequestOptions{});
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<std::optional<bool>> RepromptController::showMasterPasswordDialog(QPointer<QObject> context) {
    if (!context) {
        co_return std::nullopt;
    }
    RepromptController* self = this;
    auto ui = m_ui;
    const SessionUi::PasswordCheck check = [self](QString password) {
        return self->verifyMasterPassword(std::move(password));
    };
    co_return co_await ui->askMasterPassword(context, check);
}

QCoro::Task<bool> RepromptController::verifyMasterPassword(QString password) {
    if (password.isEmpty()) {
        co_return false;
    }
    try {
        auto storage = m_storage;
        const auto readMode = m_vaultMode;
        const auto mode = co_await readMode();
        if (mode != QStringLiteral("standalone")) {
            co_return co_await m_auth->verifyServerMasterPassword(password);
        }
        const auto salt = co_await storage->readStandaloneSalt();
        const auto verifier = co_await storage->readStandaloneVerifier();
        if (!salt || !verifier) {
            co_return false;
        }
        co_return co_await verifyStandaloneMasterPassword(*verifier, password, *salt);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> verifyStandaloneMasterPassword(QString verifier, QString password, QString salt) {
    try {
        // The vault's own derivation, into keys of the check's own: the open vault's keys are
        // never touched.
        StandaloneKeyStore candidate;
        co_await deriveStandaloneKeys(candidate, password, salt);
        const QString computed = co_await computeStandaloneVerifier(candidate);
        wipeStandaloneKeys(candidate);
        co_return computed == verifier;
    } catch (const std::exception&) {
        co_return false;
    }
}

const Provider<RepromptController> RepromptProvider{
    "RepromptProvider", [](ProviderContainer& c) {
        return std::make_shared<RepromptController>(
            c.read(LocalAuthProvider), c.read(SessionUiProvider), c.read(SecureStorageProvider),
            c.read(AuthServiceProvider), [&c] { return currentVaultMode(c); });
    }};

} // namespace kelvory
