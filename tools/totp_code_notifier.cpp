/*
 * Keeps a TOTP code, its countdown and its copied mark in one state object and emits changed()
 * when a view should redraw. configureTotp turns the text into a fresh state and starts the
 * ticker; each tick reads the clock again, so the timer decides when to look, not what time it is.
 * Later updates edit a copy of m_state and hand it to publish, which stores it before signalling.
 * configureTotp stores without a signal, so setTotpText emits after it.
 */
#include "tools/totp_code_notifier.h"

#include "core/clipboard_service.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"

namespace kelvory {

TotpCodeNotifier::TotpCodeNotifier(QString totpText, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<TimerFactory> timers,
                                   std::shared_ptr<ClipboardService> clipboard, QObject* parent)
    : QObject(parent), m_text(std::move(totpText)), m_clock(std::move(clock)), m_timers(std::move(timers)),
      m_clipboard(std::move(clipboard)), m_copied(*m_timers, [this] {
          // Runs when the copied mark expires, on the state of that moment, so code and countdown
          // changes since the copy are kept.
          TotpCodeViewState next = m_state;
          next.copied = false;
          publish(std::move(next));
      }) {
    configureTotp();
}

TotpCodeNotifier::~TotpCodeNotifier() = default;

std::unique_ptr<TotpCodeNotifier> TotpCodeNotifier::create(ProviderContainer& container, QString totpText) {
    return std::make_unique<TotpCodeNotifier>(std::move(totpText), container.read(clockProvider),
                                              container.read(timerFactoryProvider),
                                              container.read(clipboardServiceProvider));
}

void TotpCodeNotifier::setTotpText(const QString& totpText) {
    if (totpText == m_text) {
        return;
    }
    m_text = totpText;
    configureTotp();
    emit changed();
}

void TotpCodeNotifier::configureTotp() {
    // Dropped first, since a text without a usable secret must leave no ticker running.
    m_tick.reset();
    const TotpConfiguration config = readTotpConfiguration(m_text);
    TotpCodeViewState next;
    next.secret = config.secret;
    next.period = config.period;
    next.digits = config.digits;
    next.algorithm = config.algorithm;
    next.copied = m_state.copied;
    if (next.hasSecret()) {
        // The countdown starts from the real time left, not from a full period.
        const std::int64_t nowMs = m_clock->now().millisSinceEpoch();
        m_periodIndex = totpCounter(nowMs, next.period);
        next.secondsLeft = totpSecondsLeft(nowMs, next.period);
        next.code = computeTotpCode(config, nowMs);
        m_tick = m_timers->createTimer([this] { onTotpTick(); });
        m_tick->start(kTickMs, true);
    }
    m_state = std::move(next);
}

void TotpCodeNotifier::onTotpTick() {
    const std::int64_t nowMs = m_clock->now().millisSinceEpoch();
    const std::int64_t index = totpCounter(nowMs, m_state.period);
    TotpCodeViewState next = m_state;
    next.secondsLeft = totpSecondsLeft(nowMs, m_state.period);
    // A change in either direction counts: with a 30 s period, 59 s is index 1 and 60 s is index
    // 2, and a late tick at 125 s goes straight to 4.
    if (index != m_periodIndex) {
        m_periodIndex = index;
        next.code =
            computeTotpCode({m_state.secret, m_state.period, m_state.digits, m_state.algorithm}, nowMs);
    }
    if (!(next == m_state)) {
        publish(std::move(next));
    }
}

QCoro::Task<> TotpCodeNotifier::copyTotpCode() {
    if (m_state.code.isEmpty()) {
        co_return;
    }
    const Steps step(this);
    co_await step(m_clipboard->copyWithAutoClear(m_state.code));
    // Taken after the await, because ticks may have replaced the state meanwhile; an earlier
    // snapshot would put back an old code.
    TotpCodeViewState next = m_state;
    next.copied = true;
    publish(std::move(next));
    m_copied.set();
}

void TotpCodeNotifier::publish(TotpCodeViewState next) {
    m_state = std::move(next);
    emit changed();
}

} // namespace kelvory
