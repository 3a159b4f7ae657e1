#pragma once

#include "platform/async_mutex.h"

#include <QByteArray>
#include <QObject>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class LocalDatabase;

// Writes the encrypted copy of the last sync reply after the list it brought is shown: a
// reply handed in is written once the event loop turns and nobody holds the write back
// (hold: the vault state holds it until it has published the list), or earlier when
// something needs the cached copy (flush). A crash in between loses nothing the server does
// not still hold. Writes run one at a time, so a flush that returns has the newest reply on
// disk.
class SyncCacheWriter : public QObject {
public:
    explicit SyncCacheWriter(std::shared_ptr<LocalDatabase> database, QObject* parent = nullptr);

    // The reply of the account given (LocalDatabase::accountFor), downloaded after the
    // acknowledged copies up to `holdsThrough` (LocalDatabase::acknowledgedMark), which its
    // write replaces.
    void schedule(QString account, QByteArray replyText, std::optional<std::int64_t> holdsThrough);
    // While the returned handle lives, a scheduled write waits; the last handle to go starts it.
    std::shared_ptr<void> hold();
    // Writes the reply handed in and not yet written, if any; every read or patch of the
    // cached copy calls this first.
    QCoro::Task<> flush();
    // Whether a holder is waiting to publish before the write.
    bool held() const { return m_state->holds > 0; }
    // Sign-out: a reply not yet written is never written.
    void drop();

private:
    // Shared with a write under way, which may outlive the writer.
    struct State {
        std::shared_ptr<LocalDatabase> database;
        QString account; // whose reply is pending
        std::optional<QByteArray> pending;
        std::optional<std::int64_t> holdsThrough;
        AsyncMutex writes;
        int holds = 0;
    };
    static QCoro::Task<> flushState(std::shared_ptr<State> state);
    void writeSoon();

    std::shared_ptr<State> m_state;
};

} // namespace kelvory
