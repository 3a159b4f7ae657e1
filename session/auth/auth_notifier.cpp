#include "session/auth/auth_notifier.h"

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "platform/http_client.h"
#include "platform/run_for.h"
#include "session/auth/auth_service.h"
#include "session/auth/device_wiped_exception.h"
#include "session/auth/endpoint_not_found_exception.h"
#include "session/auth/invalid_credentials_exception.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/server_unreachable_exception.h"
#include "session/auth/session_events.h"
#include "session/auth/session_ui.h"
#include "session/auth/two_factor_required_exception.h"

#include <QCoroSignal>

namespace kelvory {

AuthErrorState authErrorFor(const std::exception& failure, bool twoFactor) {
    if (dynamic_cast<const InvalidCredentialsException*>(&failure)) {
        return {{twoFactor ? QStringLiteral("invalid_2fa_code") : QStringLiteral("invalid_credentials"), {}},
                true};
    }
    if (dynamic_cast<const ServerUnreachableException*>(&failure)) {
        return {{QStringLiteral("no_server"), QString::fromUtf8(failure.what())}, false};
    }
    if (const auto* e = dynamic_cast<const EndpointNotFoundException*>(&failure); e && !twoFactor) {
        return {{QStringLiteral("endpoint_not_found"), QStringLiteral("URL: ") + e->url()}, false};
    }
    // A sign-in whose keys could not be stored says why in the user's words: the place is full
    // or cannot be written, which the user can mend.
    if (const auto* e = dynamic_cast<const AppError*>(&failure);
        e && (e->failure().code == QLatin1String("disk_full") ||
              e->failure().code == QLatin1String("read_only_place"))) {
        return {e->failure(), false};
    }
    if (const auto* e = dynamic_cast<const HttpError*>(&failure)) {
        const QString status = e->status() ? QString::number(*e->status()) : QStringLiteral("null");
        const QString body = e->response() ? QString::fromUtf8(e->response()->body) : QStringLiteral("null");
        return {{QStringLiteral("generic"), QStringLiteral("HTTP ") + status + QStringLiteral(" | type: ") +
                                                httpErrorKindName(e->kind()) + QStringLiteral(" | body: ") +
                                                body},
                false};
    }
    return {{QStringLiteral("generic"), errorText(failure)}, false};
}

AuthNotifier::AuthNotifier(std::shared_ptr<AuthService> auth, std::shared_ptr<Crypto> crypto,
                           std::shared_ptr<LockNotifier> lock, std::shared_ptr<SessionEvents> events,
                           std::shared_ptr<RemoteWipeGate> remoteWipe)
    : m_auth(std::move(auth)), m_crypto(std::move(crypto)), m_lock(std::move(lock)),
      m_events(std::move(events)), m_remoteWipe(std::move(remoteWipe)) {
    runFor(this, build(), QStringLiteral("AuthNotifier"));
}

QCoro::Task<> AuthNotifier::build() {
    const Steps step(this);
    auto storage = m_auth->storage();
    auto token = storage->readAccessToken();
    auto email = storage->readUserEmail();
    const auto accessToken = co_await step(std::move(token));
    co_await step(std::move(email));
    if (m_state) {
        co_return; // a login that started meanwhile decides the state
    }
    setState(accessToken ? AuthState(SignedInState{}) : AuthState(SignedOutState{}));
}

QCoro::Task<> AuthNotifier::ready() {
    const Steps step(this);
    while (!m_state) {
        co_await step(qCoro(this, &AuthNotifier::changed));
    }
}

void AuthNotifier::setState(AuthState state) {
    m_state = std::move(state);
    emit changed();
}

void AuthNotifier::clearPendingLogin() {
    m_pendingEmail.reset();
    m_pendingPasswordHash.reset();
    m_pendingDeviceIdentifier.reset();
    m_pendingPrelogin.reset();
    m_pendingRememberPassword.reset();
    m_pendingMasterPassword.clear();
    m_pendingMasterKey.reset();
}

namespace {

// The server's part of a one-step login, run to its end even should the notifier go meanwhile:
// the tokens it stored and the saved password agree. `prelogin` gets the first answer, which a
// second step needs too.
QCoro::Task<> passwordLogin(std::shared_ptr<AuthService> auth, QString email, QString masterPassword,
                            bool remember, std::optional<PreloginResponse>& prelogin) {
    prelogin = co_await auth->prelogin(email);
    co_await auth->passwordLogin(email, masterPassword, *prelogin);
    if (remember) {
        co_await auth->storage()->writeSavedPassword(masterPassword);
    } else {
        co_await auth->storage()->deleteSavedPassword();
    }
}

} // namespace

QCoro::Task<> AuthNotifier::login(QString email, QString masterPassword, bool remember) {
    const Steps step(this);
    ++m_loginGeneration;
    // A lock from here on, through a second step too, leaves the signed-in vault locked.
    const std::uint64_t lockGeneration = m_lock->lockGeneration();
    setState(AuthBusyState{});
    auto auth = m_auth;
    std::optional<PreloginResponse> prelogin;
    try {
        co_await step(passwordLogin(auth, email, masterPassword, remember, prelogin));
        m_lock->onSessionUnlocked(lockGeneration);
        setState(SignedInState{});
        co_return;
    } catch (const TwoFactorRequiredException& e) {
        m_pendingEmail = e.email();
        m_pendingPasswordHash = e.passwordHash();
        m_pendingDeviceIdentifier = e.deviceIdentifier();
        m_pendingPrelogin = prelogin;
        m_pendingRememberPassword = remember;
        m_pendingMasterPassword = SecureBytes::fromString(masterPassword.toStdString());
        m_pendingMasterKey = e.masterKey();
        m_pendingLockGeneration = lockGeneration;
        setState(TwoFactorPendingState{e.providers(), e.providers().front()});
        co_return;
    } catch (const DeviceWipedException&) {
        // handled below: a coroutine cannot await inside a handler
    } catch (const std::exception& e) {
        setState(authErrorFor(e, false));
        co_return;
    }
    co_await handleDeviceWiped();
}

QCoro::Task<> AuthNotifier::submitTwoFactor(QString code, TwoFactorProvider provider, bool remember) {
    const Steps step(this);
    if (!m_pendingEmail || !m_pendingPasswordHash || !m_pendingDeviceIdentifier || !m_pendingMasterKey) {
        setState(AuthErrorState{{QStringLiteral("generic"), {}}, false});
        co_return;
    }
    setState(AuthBusyState{});
    auto auth = m_auth;
    // A cancel clears the pending login while the answer is awaited: what the steps after it
    // need is copied first, and each resumption checks that the login is still current.
    const std::uint64_t generation = m_loginGeneration;
    const std::uint64_t lockGeneration = m_pendingLockGeneration;
    const std::shared_ptr<const SecureBytes> masterKey = m_pendingMasterKey;
    const std::optional<PreloginResponse> prelogin = m_pendingPrelogin;
    const QString email = *m_pendingEmail;
    const QString passwordHash = *m_pendingPasswordHash;
    const QString deviceIdentifier = *m_pendingDeviceIdentifier;
    try {
        const LoginResponse login = co_await step(
            auth->twoFactorLogin(code, deviceIdentifier, email, passwordHash, provider, remember));
        if (generation != m_loginGeneration) {
            co_await step(dropCancelledLogin(auth));
            co_return;
        }
        auth->installLoginKeys(*masterKey, login.vaultKey);
        // What a one-step login stores, so that the offline unlock and the re-prompt work
        // after a two-step login too.
        if (prelogin) {
            co_await step(auth->writeKdfInfo(*prelogin));
        }
        if (generation == m_loginGeneration && m_pendingRememberPassword) {
            if (*m_pendingRememberPassword) {
                const QString saved =
                    QString::fromUtf8(reinterpret_cast<const char*>(m_pendingMasterPassword.data()),
                                      static_cast<qsizetype>(m_pendingMasterPassword.size()));
                co_await step(auth->storage()->writeSavedPassword(saved));
            } else {
                co_await step(auth->storage()->deleteSavedPassword());
            }
        }
        if (generation != m_loginGeneration) {
            co_await step(dropCancelledLogin(auth));
            co_return;
        }
        clearPendingLogin();
        m_lock->onSessionUnlocked(lockGeneration);
        setState(SignedInState{});
    } catch (const std::exception& e) {
        if (generation == m_loginGeneration) {
            setState(authErrorFor(e, true)); // the pending login stays for another try
        }
    }
}

// The tokens a cancelled second step stored are deleted, unless a newer login has started
// since (its own tokens are the ones that count then).
QCoro::Task<> AuthNotifier::dropCancelledLogin(std::shared_ptr<AuthService> auth) {
    if (m_loginGeneration != m_cancelledGeneration) {
        co_return;
    }
    m_crypto->wipeKeys();
    co_await auth->deleteTokens();
}

void AuthNotifier::cancelTwoFactor() {
    m_cancelledGeneration = ++m_loginGeneration;
    m_crypto->wipeKeys();
    clearPendingLogin();
    setState(SignedOutState{});
    runFor(this, m_auth->deleteTokens(), QStringLiteral("AuthNotifier"));
}

QCoro::Task<> AuthNotifier::logout() {
    const Steps step(this);
    m_crypto->wipeKeys();
    emit m_events->signedOut();
    co_await step(m_auth->deleteTokens());
    clearPendingLogin();
    setState(SignedOutState{});
}

QCoro::Task<> AuthNotifier::endSession(Failure why) {
    const Steps step(this);
    m_crypto->wipeKeys();
    emit m_events->signedOut();
    co_await step(m_auth->deleteTokens());
    clearPendingLogin();
    setState(AuthErrorState{std::move(why), false});
}

QCoro::Task<> AuthNotifier::handleDeviceWiped() {
    const Steps step(this);
    setState(AuthBusyState{});
    bool wiped = false;
    try {
        auto gate = m_remoteWipe;
        wiped = co_await step(gate->checkOnce());
    } catch (const std::exception&) {
        wiped = false; // a check that failed wiped nothing
    }
    if (wiped) {
        markDeviceWiped();
        co_return;
    }
    // Saying "wiped" while the vault is still here would be false: the login fails instead.
    clearPendingLogin();
    setState(AuthErrorState{{QStringLiteral("device_wiped"), {}}, false});
}

void AuthNotifier::markDeviceWiped() {
    clearPendingLogin();
    setState(DeviceWipedState{});
}

const Provider<AuthNotifier> AuthStateProvider{
    "AuthStateProvider", [](ProviderContainer& c) {
        return std::make_shared<AuthNotifier>(c.read(AuthServiceProvider), c.read(CryptoProvider),
                                              c.read(LockStateProvider), c.read(SessionEventsProvider),
                                              c.read(RemoteWipeGateProvider));
    }};

} // namespace kelvory
