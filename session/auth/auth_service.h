#pragma once

#include "platform/provider_container.h"
#include "platform/secure_bytes.h"
#include "session/auth/identity_records.h"
#include "session/auth/two_factor_provider.h"
#include "session/auth/unlock_result.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelvory {

class Crypto;
class SessionSecrets;
class ServerConfigNotifier;

// The account service: the identity calls of the vault server and the offline unlock.
class AuthService {
public:
    AuthService(std::shared_ptr<ServerConfigNotifier> server, std::shared_ptr<Crypto> crypto,
                std::shared_ptr<const SessionSecrets> storage);

    QCoro::Task<PreloginResponse> prelogin(QString email);
    // Derives the master key, sends the password grant and stores the tokens, the e-mail,
    // the key-derivation data and the protected key. The master key reaches the key store
    // only once the server accepted it (installLoginKeys); a second step carries it in
    // TwoFactorRequiredException.
    QCoro::Task<LoginResponse> passwordLogin(QString email, QString masterPassword,
                                             PreloginResponse prelogin);
    QCoro::Task<LoginResponse> twoFactorLogin(QString code, QString deviceIdentifier, QString email,
                                              QString passwordHash, TwoFactorProvider provider,
                                              bool remember);

    // Unlocks the key store from the stored key-derivation data and protected key; no
    // server is contacted. stillWanted is asked after every step that waits: once it says no
    // (a lock came meanwhile), the unlock ends with "vault_locked", and a key derived for it is
    // wiped, never installed.
    QCoro::Task<UnlockResult> unlockWithMasterPassword(QString masterPassword,
                                                       std::function<bool()> stillWanted = nullptr);
    // Checks a re-entered master password against the stored data without touching the key
    // store. Every failure gives false.
    QCoro::Task<bool> verifyServerMasterPassword(QString password);

    // Hands a master key the server accepted to the key store, with the user key it unwraps
    // from the answer's "Key" when that succeeds.
    void installLoginKeys(const SecureBytes& masterKey, const std::optional<QString>& vaultKey);

    QCoro::Task<> deleteTokens();
    QCoro::Task<QString> getOrCreateDeviceIdentifier();
    // "kdf_info_json" as the offline unlock reads it.
    QCoro::Task<> writeKdfInfo(PreloginResponse prelogin);

    std::shared_ptr<const SessionSecrets> storage() const { return m_storage; }

private:
    QCoro::Task<> storeLogin(const LoginResponse& login, const QString& email);

    std::shared_ptr<ServerConfigNotifier> m_server;
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<const SessionSecrets> m_storage;
};

extern const Provider<AuthService> AuthServiceProvider;

// The e-mail as every identity call sends it: trimmed, lower case.
QString normalizeEmail(const QString& email);

} // namespace kelvory
