#include "session/vault/sync_cache_writer.h"

#include "platform/memory_release.h"
#include "platform/run_for.h"
#include "session/cache/local_database.h"

#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>

namespace kelvory {

SyncCacheWriter::SyncCacheWriter(std::shared_ptr<LocalDatabase> database, QObject* parent)
    : QObject(parent), m_state(std::make_shared<State>()) {
    m_state->database = std::move(database);
}

void SyncCacheWriter::schedule(QString account, QByteArray replyText,
                               std::optional<std::int64_t> holdsThrough) {
    m_state->account = std::move(account);
    m_state->pending = std::move(replyText);
    m_state->holdsThrough = holdsThrough;
    if (m_state->holds == 0) {
        writeSoon();
    }
}

void SyncCacheWriter::writeSoon() {
    QTimer::singleShot(0, this, [this] {
        if (m_state->holds == 0) {
            runFor(this, flush(), QStringLiteral("VaultRepo"));
        }
    });
}

std::shared_ptr<void> SyncCacheWriter::hold() {
    ++m_state->holds;
    // A hold let go of after the writer went has nothing left to write.
    return std::shared_ptr<void>(nullptr, boundTo(this, [this](void*) {
                                     if (--m_state->holds == 0 && m_state->pending) {
                                         writeSoon();
                                     }
                                 }));
}

void SyncCacheWriter::drop() {
    m_state->pending.reset();
}

QCoro::Task<> SyncCacheWriter::flush() {
    return flushState(m_state);
}

QCoro::Task<> SyncCacheWriter::flushState(std::shared_ptr<State> state) {
    const auto held = co_await state->writes.lock();
    if (!state->pending) {
        co_return;
    }
    QByteArray text = std::move(*state->pending);
    state->pending.reset();
    const std::optional<std::int64_t> holdsThrough = state->holdsThrough;
    // Sealed from its UTF-8 as it came, on a worker: no text form of a large reply is made.
    co_await state->database->writeSyncCacheUtf8(state->account, std::move(text), holdsThrough);
    // The write's buffers are as large as the reply and often go after a lock has handed back
    // what the vault held: they go back to the system too.
    releaseFreedMemorySoon();
}

} // namespace kelvory
