#include "core/clipboard_service.h"

#include "platform/clock_providers.h"
#include "platform/crypto/hashing.h"

#include <algorithm>

namespace kelvory {

namespace {
QByteArray digestOf(const QString& text) {
    return crypto::sha256(crypto::view(text.toUtf8()));
}
} // namespace

ClipboardService::ClipboardService(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<TimerFactory> timers)
    : m_clipboard(std::move(clipboard)), m_timers(std::move(timers)) {}

QCoro::Task<> ClipboardService::copyWithAutoClear(QString text) {
    sweep();
    m_clipboard->setText(text, true);
    auto& pending = m_pending.emplace_back();
    pending.digest = digestOf(text);
    Pending* self = &pending; // list nodes keep their address
    pending.timer = m_timers->createTimer([this, self] {
        self->done = true; // the timer is released by the next sweep, never inside its own callback
        if (digestOf(m_clipboard->text()) == self->digest) {
            m_clipboard->setText(QString(), false);
        }
    });
    pending.timer->start(kClearAfterMs);
    co_return;
}

void ClipboardService::clearCopiesNow() {
    sweep();
    if (m_pending.empty()) {
        return;
    }
    const QByteArray current = digestOf(m_clipboard->text());
    if (std::any_of(m_pending.begin(), m_pending.end(),
                    [&](const Pending& p) { return p.digest == current; })) {
        m_clipboard->setText(QString(), false);
    }
    m_pending.clear();
}

int ClipboardService::pendingClears() const {
    return static_cast<int>(
        std::count_if(m_pending.begin(), m_pending.end(), [](const Pending& p) { return !p.done; }));
}

void ClipboardService::sweep() {
    m_pending.remove_if([](const Pending& p) { return p.done; });
}

const Provider<ClipboardService> clipboardServiceProvider{
    "clipboardServiceProvider", [](ProviderContainer& c) {
        return std::make_shared<ClipboardService>(c.read(platformClipboardProvider),
                                                  c.read(timerFactoryProvider));
    }};

} // namespace kelvory
