#pragma once

#include "platform/provider_container.h"
#include "session/auth/session_ui.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class WipeCheckRun;

// Destroys what this device keeps: the keys and decrypted data in memory (of both vault
// modes), the standalone vault database, the app's temporary files and the secure store.
class RemoteWipe {
public:
    explicit RemoteWipe(ProviderContainer& container) : m_container(container) {}

    // Every step runs even when one before it failed; true when the database files and the
    // secure store were dealt with.
    QCoro::Task<bool> wipeLocalData();

    // The database at path (3 passes; its result is the result) and the journal files
    // SQLite may have left beside it (1 pass each). A missing database is true, and its
    // companions are then left alone.
    static QCoro::Task<bool> wipeVaultDatabaseFiles(QString path);

private:
    void clearKeys();

    ProviderContainer& m_container;
};

// The remote-wipe check: asks the server whether this device is to be wiped and, when it is,
// acknowledges and wipes. Acted on only in server mode and only on an answer that came over
// TLS the session's certificate policy accepted. Callers that overlap share one run.
class AccountRemoteWipeGate final : public RemoteWipeGate {
public:
    explicit AccountRemoteWipeGate(ProviderContainer& container) : m_container(container) {}

    // True when a wipe ran and its essential steps succeeded. Never throws.
    QCoro::Task<bool> checkOnce() override;
    QCoro::Task<bool> runWipeCheck();

private:
    ProviderContainer& m_container;
    std::shared_ptr<WipeCheckRun> m_pending;
};

extern const Provider<RemoteWipe> RemoteWipeProvider;

} // namespace kelvory
