#pragma once

#include "platform/failure.h"
#include "platform/provider_container.h"
#include "platform/secure_bytes.h"
#include "session/auth/identity_records.h"
#include "session/auth/two_factor_provider.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kelvory {

class AuthService;
class Crypto;
class LockNotifier;
class RemoteWipeGate;
class SessionEvents;

struct SignedOutState {
    bool operator==(const SignedOutState&) const = default;
};
struct AuthBusyState {
    bool operator==(const AuthBusyState&) const = default;
};
struct SignedInState {
    bool operator==(const SignedInState&) const = default;
};
struct TwoFactorPendingState {
    std::vector<TwoFactorProvider> providers; // never empty
    TwoFactorProvider preselected = TwoFactorProvider::authenticator;
    bool operator==(const TwoFactorPendingState&) const = default;
};
struct AuthErrorState {
    // code: "invalid_credentials", "invalid_2fa_code", "no_server", "endpoint_not_found", "generic"
    Failure failure;
    bool rejected = false;
    bool operator==(const AuthErrorState&) const = default;
};
struct DeviceWipedState {
    bool operator==(const DeviceWipedState&) const = default;
};

using AuthState = std::variant<SignedOutState, AuthBusyState, SignedInState, TwoFactorPendingState,
                               AuthErrorState, DeviceWipedState>;

// Whether there is a session, and what a login in progress needs from the user. A sign-in
// unlocks through the lock notifier (which announces it); a sign-out is announced through
// SessionEvents.
class AuthNotifier : public QObject {
    Q_OBJECT
public:
    AuthNotifier(std::shared_ptr<AuthService> auth, std::shared_ptr<Crypto> crypto,
                 std::shared_ptr<LockNotifier> lock, std::shared_ptr<SessionEvents> events,
                 std::shared_ptr<RemoteWipeGate> remoteWipe);

    // Absent while the first read of the stored session runs.
    const std::optional<AuthState>& state() const { return m_state; }
    QCoro::Task<> ready();

    QCoro::Task<> login(QString email, QString masterPassword, bool remember);
    QCoro::Task<> submitTwoFactor(QString code, TwoFactorProvider provider, bool remember);
    void cancelTwoFactor();
    QCoro::Task<> logout();
    // The server ended the session, or the account's key changed elsewhere: as logout, and the
    // sign-in page that follows says why (AuthErrorState). The stored e-mail stays, and so do
    // the account's cache and queue, sent once after the next sign-in.
    QCoro::Task<> endSession(Failure why);
    // The login's answer when the server refused this device as wiped: the wipe check runs,
    // and the wiped state follows only when it really wiped; otherwise the login fails with
    // "device_wiped" and nothing local is gone.
    QCoro::Task<> handleDeviceWiped();
    // A wipe of this device ran (the start-up check): nothing is left but the wiped page.
    void markDeviceWiped();
    QCoro::Task<> dropCancelledLogin(std::shared_ptr<AuthService> auth);

signals:
    void changed();

private:
    QCoro::Task<> build();
    void setState(AuthState state);
    void clearPendingLogin();

    std::shared_ptr<AuthService> m_auth;
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<LockNotifier> m_lock;
    std::shared_ptr<SessionEvents> m_events;
    std::shared_ptr<RemoteWipeGate> m_remoteWipe;
    std::optional<AuthState> m_state;

    // The first step of a two-step login.
    std::optional<QString> m_pendingEmail;
    std::optional<QString> m_pendingPasswordHash;
    std::optional<QString> m_pendingDeviceIdentifier;
    // Kept so that the second step stores what a one-step login stores.
    std::optional<PreloginResponse> m_pendingPrelogin;
    std::optional<bool> m_pendingRememberPassword;
    SecureBytes m_pendingMasterPassword;
    // The first step's master key, installed only when the second step is accepted.
    std::shared_ptr<const SecureBytes> m_pendingMasterKey;
    // The lock generation the first step began under (see LockNotifier::lockGeneration).
    std::uint64_t m_pendingLockGeneration = 0;
    // Counts logins and cancels: a second step whose answer arrives after a cancel (or a
    // newer login) finds it changed and leaves the session alone.
    std::uint64_t m_loginGeneration = 0;
    std::uint64_t m_cancelledGeneration = 0;
};

extern const Provider<AuthNotifier> AuthStateProvider;

// The error state a failure of login (twoFactor false) or of the second step gives.
AuthErrorState authErrorFor(const std::exception& failure, bool twoFactor);

} // namespace kelvory
