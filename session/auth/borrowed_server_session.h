#pragma once

#include "platform/provider_container.h"
#include "session/server/server_config.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class AsyncMutex;

// The server account's session while the app is in standalone mode: the data hub's migration
// and Secrets Manager need the account, and the home routing never offers its sign-in there.
// A session this opens is borrowed: it ends (keys wiped, tokens deleted) when the standalone
// vault or the server keys lock, when its caller is done with it, and at quit, unless a
// migration made it the server mode's own session first. The store marks its tokens as
// borrowed meanwhile, so that what a killed run left is ended at the next start.
class BorrowedServerSession : public QObject {
    Q_OBJECT
public:
    explicit BorrowedServerSession(ProviderContainer& container, QObject* parent = nullptr);

    // Signed in with the account's keys in memory, and, for a borrowed session, for the server
    // address that is configured now.
    bool isOpen() const;
    bool isBorrowed() const { return m_borrowedFor.has_value(); }

    // True when a server session is open, after asking the screens for the sign-in when none
    // was; false when the user cancelled it (nothing is stored then). A borrowed session of
    // another server address ends first.
    QCoro::Task<bool> ensure(QPointer<QObject> context);
    // The borrowed session becomes the server mode's own: nothing ends it any more.
    void adopt();
    // Ends a borrowed session; a session that was not borrowed stays.
    QCoro::Task<> end();
    // At start-up: tokens that a killed run left marked as borrowed are deleted (signed out,
    // keys wiped) when the app starts in standalone mode; in server mode a migration had made
    // them its own, and only the mark goes. Runs once; ensure() awaits it first.
    QCoro::Task<> endLeftover();

signals:
    void changed();

private:
    std::optional<ServerConfig> currentConfig() const;
    void watchForLocks();

    ProviderContainer& m_container;
    // The addresses the borrowed session was opened for; none: nothing borrowed.
    std::optional<ServerConfig> m_borrowedFor;
    QMetaObject::Connection m_lockWatch;
    QMetaObject::Connection m_standaloneWatch;
    // While ensure() waits for the sign-in: an end() finishing then leaves the mark set.
    bool m_signingIn = false;
    std::shared_ptr<AsyncMutex> m_leftoverTurn;
    bool m_leftoverEnded = false;
};

extern const Provider<BorrowedServerSession> BorrowedServerSessionProvider;

} // namespace kelvory
