#include "session/auth/borrowed_server_session.h"

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "platform/async_mutex.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_ui.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault_mode.h"

namespace kelvory {

namespace {

const QString kBorrowedTag = QStringLiteral("BorrowedServerSession");

// The addresses and the trust a session was opened with; the address found to work last is
// no part of it.
bool sameServer(const ServerConfig& a, const std::optional<ServerConfig>& b) {
    return b && a.internalUrl == b->internalUrl && a.externalUrl == b->externalUrl &&
           a.pinnedCertSha256 == b->pinnedCertSha256 && a.allowSelfSignedCerts == b->allowSelfSignedCerts;
}

// Set in the user's secure store while the tokens there are those of a borrowed session: a run
// killed meanwhile leaves it for the next start. Each call holds the store it writes to, since
// the session may go while the write is awaited.
const QString kBorrowedMark = QStringLiteral("server_tokens_borrowed");

QCoro::Task<bool> tokensMarkedBorrowed(std::shared_ptr<SecureStorage> storage) {
    co_return (co_await storage->guard().readSecureValue(kBorrowedMark)).has_value();
}

QCoro::Task<> markTokensBorrowed(std::shared_ptr<SecureStorage> storage, bool borrowed) {
    if (borrowed) {
        co_await storage->guard().writeSecureValue(kBorrowedMark, QStringLiteral("true"));
    } else {
        co_await storage->guard().deleteSecureValue(kBorrowedMark);
    }
}

// The turn of an AsyncMutex as a task, so that the wait for it can be a step.
QCoro::Task<AsyncMutex::Guard> turnOf(std::shared_ptr<AsyncMutex> mutex) {
    co_return co_await mutex->lock();
}

// The end of what an earlier run left borrowed; it runs to its end even should the session go
// meanwhile, since the tokens are the store's, not the session's.
QCoro::Task<> endLeftoverTokens(std::shared_ptr<SecureStorage> storage, std::shared_ptr<VaultMode> mode,
                                std::shared_ptr<AuthNotifier> auth) {
    if (co_await tokensMarkedBorrowed(storage)) {
        co_await mode->value();
        if (mode->isStandalone()) {
            co_await auth->ready();
            const std::optional<AuthState>& state = auth->state();
            if (state && std::holds_alternative<SignedInState>(*state)) {
                co_await auth->logout();
            } else {
                co_await storage->deleteTokens();
            }
            logLine(kBorrowedTag, QStringLiteral("the session an earlier run left borrowed ended"));
        }
        co_await markTokensBorrowed(storage, false);
    }
}

} // namespace

BorrowedServerSession::BorrowedServerSession(ProviderContainer& container, QObject* parent)
    : QObject(parent), m_container(container), m_leftoverTurn(std::make_shared<AsyncMutex>()) {}

std::optional<ServerConfig> BorrowedServerSession::currentConfig() const {
    return m_container.read(ServerConfigProvider)->value();
}

bool BorrowedServerSession::isOpen() const {
    if (!m_container.exists(AuthStateProvider)) {
        return false;
    }
    const std::optional<AuthState>& state = m_container.read(AuthStateProvider)->state();
    if (!state || !std::holds_alternative<SignedInState>(*state) ||
        !m_container.read(CryptoProvider)->isUnlocked() || m_container.read(LockStateProvider)->isLocked()) {
        return false;
    }
    return !m_borrowedFor || sameServer(*m_borrowedFor, currentConfig());
}

QCoro::Task<bool> BorrowedServerSession::ensure(QPointer<QObject> context) {
    const Steps step(this);
    const std::shared_ptr<ServerConfigNotifier> server = m_container.read(ServerConfigProvider);
    const std::shared_ptr<AuthNotifier> auth = m_container.read(AuthStateProvider);
    const std::shared_ptr<SecureStorage> storage = m_container.read(SecureStorageProvider);
    co_await step(endLeftover());
    co_await step(server->ready());
    co_await step(auth->ready());
    if (isOpen()) {
        co_return true;
    }
    // Opened for another address, or its keys are gone: it is of no use any more.
    co_await step(end());
    const std::optional<ServerConfig> config = currentConfig();
    const std::shared_ptr<SessionUi> ui = m_container.read(SessionUiProvider);
    // Marked before the sign-in can store a token. A cancel leaves the mark: a second step
    // cancelled while its answer was on the way stores tokens and only then deletes them.
    m_signingIn = true;
    co_await step(markTokensBorrowed(storage, true));
    const bool signedIn = co_await step(ui->signInToServer(context));
    m_signingIn = false;
    if (!signedIn) {
        co_return false;
    }
    if (!config || !sameServer(*config, currentConfig())) {
        // The address changed while the user signed in: the session belongs to neither.
        m_borrowedFor = config.value_or(ServerConfig{});
        co_await end();
        co_return false;
    }
    m_borrowedFor = config;
    watchForLocks();
    logLine(kBorrowedTag, QStringLiteral("opened"));
    emit changed();
    co_return isOpen();
}

void BorrowedServerSession::watchForLocks() {
    disconnect(m_lockWatch);
    disconnect(m_standaloneWatch);
    const auto lock = m_container.read(LockStateProvider);
    m_lockWatch = connect(lock.get(), &LockNotifier::changed, this, [this, l = lock.get()] {
        if (isBorrowed() && l->isLocked()) {
            runFor(this, end(), kBorrowedTag);
        }
    });
    const auto standalone = m_container.read(StandaloneVaultControllerProvider);
    m_standaloneWatch =
        connect(standalone.get(), &StandaloneVaultController::changed, this, [this, v = standalone.get()] {
            if (isBorrowed() && std::holds_alternative<StandaloneVaultLocked>(v->state())) {
                runFor(this, end(), kBorrowedTag);
            }
        });
}

void BorrowedServerSession::adopt() {
    if (!isBorrowed()) {
        return;
    }
    disconnect(m_lockWatch);
    disconnect(m_standaloneWatch);
    m_borrowedFor.reset();
    runFor(this, markTokensBorrowed(m_container.read(SecureStorageProvider), false), kBorrowedTag);
    logLine(kBorrowedTag, QStringLiteral("kept as the server mode's session"));
    emit changed();
}

QCoro::Task<> BorrowedServerSession::end() {
    if (!isBorrowed()) {
        co_return;
    }
    disconnect(m_lockWatch);
    disconnect(m_standaloneWatch);
    m_borrowedFor.reset();
    emit changed();
    // A sign-in begun meanwhile has marked the tokens it brings. A session gone meanwhile began
    // none, and its mark must go all the same: not a step, whose end would leave it.
    bool unmark = true;
    const auto ask = boundTo(this, [this, &unmark] { unmark = !m_signingIn && !isBorrowed(); });
    // The server mode's own sign-out: the account's caches and keys go, then its tokens.
    const std::shared_ptr<VaultNotifier> vault = m_container.read(VaultStateProvider);
    const std::shared_ptr<LockNotifier> lock = m_container.read(LockStateProvider);
    const std::shared_ptr<SecureStorage> storage = m_container.read(SecureStorageProvider);
    co_await vault->logoutVault();
    // A pending auto-lock of the ended session would later close the standalone user's pages.
    lock->cancelAutoLock();
    ask();
    if (unmark) {
        co_await markTokensBorrowed(storage, false);
    }
    logLine(kBorrowedTag, QStringLiteral("ended"));
}

QCoro::Task<> BorrowedServerSession::endLeftover() {
    const Steps step(this);
    // Held by the call: a session that goes meanwhile leaves its waiters a mutex to release.
    const std::shared_ptr<AsyncMutex> mutex = m_leftoverTurn;
    const AsyncMutex::Guard turn = co_await step(turnOf(mutex));
    if (m_leftoverEnded) {
        co_return;
    }
    const std::shared_ptr<SecureStorage> storage = m_container.read(SecureStorageProvider);
    const std::shared_ptr<VaultMode> mode = m_container.read(vaultModeProvider);
    const std::shared_ptr<AuthNotifier> auth = m_container.read(AuthStateProvider);
    co_await step(endLeftoverTokens(storage, mode, auth));
    m_leftoverEnded = true;
}

const Provider<BorrowedServerSession> BorrowedServerSessionProvider{
    "BorrowedServerSessionProvider",
    [](ProviderContainer& c) { return std::make_shared<BorrowedServerSession>(c); }};

} // namespace kelvory
