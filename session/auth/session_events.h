#pragma once

#include "platform/provider_container.h"

#include <QObject>

namespace kelvory {

// What lock and sign-in announce. The units that act on them (the vault state, the temporary
// files) connect themselves when they are built, so an announcement never depends on which
// providers somebody happened to read before.
class SessionEvents : public QObject {
    Q_OBJECT
signals:
    // The server vault's keys were wiped; the session stays signed in.
    void locked();
    // The server vault's keys are in place after a sign-in or an unlock: show the vault.
    void unlocked();
    // The tokens are going: the session has ended.
    void signedOut();
};

// The app's one SessionEvents; lock and sign-out also empty the app's private temporary
// folder (started, not awaited).
extern const Provider<SessionEvents> SessionEventsProvider;

} // namespace kelvory
