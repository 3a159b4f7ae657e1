#include "session/auth/borrowed_server_session.h"

#include "core/crypto.h"
#include "platform/async.h"
#include "platform/log.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_ui.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"

namespace kelvory {

namespace {

const QString kTag = QStringLiteral("BorrowedServerSession");

// The addresses and the trust a session was opened with; the address found to work last is
// no part of it.
bool sameServer(const ServerConfig& a, const std::optional<ServerConfig>& b) {
    return b && a.internalUrl == b->internalUrl && a.externalUrl == b->externalUrl &&
           a.pinnedCertSha256 == b->pinnedCertSha256 && a.allowSelfSignedCerts == b->allowSelfSignedCerts;
}

} // namespace

BorrowedServerSession::BorrowedServerSession(ProviderContainer& container, QObject* parent)
    : QObject(parent), m_container(container) {}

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
    QPointer<BorrowedServerSession> guard(this);
    const std::shared_ptr<ServerConfigNotifier> server = m_container.read(ServerConfigProvider);
    const std::shared_ptr<AuthNotifier> auth = m_container.read(AuthStateProvider);
    co_await server->ready();
    co_await auth->ready();
    if (!alive(guard)) {
        co_return false;
    }
    if (isOpen()) {
        co_return true;
    }
    // Opened for another address, or its keys are gone: it is of no use any more.
    co_await end();
    if (!alive(guard)) {
        co_return false;
    }
    const std::optional<ServerConfig> config = currentConfig();
    const std::shared_ptr<SessionUi> ui = m_container.read(SessionUiProvider);
    const bool signedIn = co_await ui->signInToServer(context);
    if (!alive(guard) || !signedIn) {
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
    logLine(kTag, QStringLiteral("opened"));
    emit changed();
    co_return isOpen();
}

void BorrowedServerSession::watchForLocks() {
    disconnect(m_lockWatch);
    disconnect(m_standaloneWatch);
    const auto lock = m_container.read(LockStateProvider);
    m_lockWatch = connect(lock.get(), &LockNotifier::changed, this, [this, l = lock.get()] {
        if (isBorrowed() && l->isLocked()) {
            fireAndForget(end(), kTag);
        }
    });
    const auto standalone = m_container.read(StandaloneVaultControllerProvider);
    m_standaloneWatch =
        connect(standalone.get(), &StandaloneVaultController::changed, this, [this, v = standalone.get()] {
            if (isBorrowed() && std::holds_alternative<StandaloneVaultLocked>(v->state())) {
                fireAndForget(end(), kTag);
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
    logLine(kTag, QStringLiteral("kept as the server mode's session"));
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
    // The server mode's own sign-out: the account's caches and keys go, then its tokens.
    const std::shared_ptr<VaultNotifier> vault = m_container.read(VaultStateProvider);
    const std::shared_ptr<LockNotifier> lock = m_container.read(LockStateProvider);
    co_await vault->logoutVault();
    // A pending auto-lock of the ended session would later close the standalone user's pages.
    lock->cancelAutoLock();
    logLine(kTag, QStringLiteral("ended"));
}

const Provider<BorrowedServerSession> BorrowedServerSessionProvider{
    "BorrowedServerSessionProvider",
    [](ProviderContainer& c) { return std::make_shared<BorrowedServerSession>(c); }};

} // namespace kelvory
