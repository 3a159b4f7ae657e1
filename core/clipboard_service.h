#pragma once

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/provider_container.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <list>
#include <memory>

namespace kelvory {

// Copies a text (a password, a user name, a code) as a sensitive clipboard entry and empties
// the clipboard 30 s later, but only when it still holds that text. Each copy has its own
// delay; a later copy does not cancel an earlier one. Only a digest of the text is kept
// while it waits.
class ClipboardService {
public:
    static constexpr int kClearAfterMs = 30000;

    ClipboardService(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<TimerFactory> timers);

    // Completes once the text is on the clipboard; the clearing happens later on its own.
    QCoro::Task<> copyWithAutoClear(QString text);
    // Empties the clipboard now when it still holds one of the copies waiting to be cleared, and
    // drops them all: a lock leaves no vault text behind on the clipboard.
    void clearCopiesNow();
    int pendingClears() const;

private:
    struct Pending {
        std::unique_ptr<Timer> timer;
        QByteArray digest;
        bool done = false;
    };
    void sweep();

    std::shared_ptr<Clipboard> m_clipboard;
    std::shared_ptr<TimerFactory> m_timers;
    std::list<Pending> m_pending;
};

extern const Provider<ClipboardService> clipboardServiceProvider;

} // namespace kelvory
