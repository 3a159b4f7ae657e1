/*
 * Keeps the generator dialog's options, current value and copied mark in one state object. A
 * change of option or length ends in regenerate(), which makes a new value and announces it with
 * changed(). Copying sets the mark and starts a timer whose expiry clears it again, leaving the
 * value and options alone.
 */
#include "tools/password_generator_notifier.h"

#include "core/clipboard_service.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"

#include <algorithm>
#include <cmath>

namespace kelvory {

PasswordGeneratorNotifier::PasswordGeneratorNotifier(std::shared_ptr<ClipboardService> clipboard,
                                                     std::shared_ptr<TimerFactory> timers, QObject* parent)
    : QObject(parent), m_clipboard(std::move(clipboard)), m_copied(*timers, [this] {
          PasswordGeneratorState next = m_state;
          next.copied = false;
          publish(std::move(next));
      }) {
    // Set directly rather than through publish(), as nothing can be connected to changed() during
    // construction.
    m_state.value = generatePasswordOrEmpty(m_state);
}

std::unique_ptr<PasswordGeneratorNotifier> PasswordGeneratorNotifier::create(ProviderContainer& container) {
    return std::make_unique<PasswordGeneratorNotifier>(container.read(clipboardServiceProvider),
                                                       container.read(timerFactoryProvider));
}

void PasswordGeneratorNotifier::toggle(GeneratorOption option) {
    PasswordGeneratorState next = m_state;
    switch (option) {
    case GeneratorOption::upper:
        next.upper = !next.upper;
        break;
    case GeneratorOption::lower:
        next.lower = !next.lower;
        break;
    case GeneratorOption::digits:
        next.digits = !next.digits;
        break;
    case GeneratorOption::symbols:
        next.symbols = !next.symbols;
        break;
    case GeneratorOption::avoidAmbiguous:
        next.avoidAmbiguous = !next.avoidAmbiguous;
        break;
    }
    // Stored without a signal: regenerate() announces the new option and its value together.
    // Switching off the last set leaves an empty value.
    m_state = std::move(next);
    regenerate();
}

void PasswordGeneratorNotifier::setLength(double sliderValue) {
    // NaN or an infinity keeps the current length. Otherwise 12.5 becomes 13, 3 becomes 6 and 80
    // becomes 64; clamping before the cast keeps the number within int.
    const double rounded = std::isfinite(sliderValue) ? std::round(sliderValue) : m_state.length;
    m_state.length = static_cast<int>(
        std::clamp<double>(rounded, PasswordGeneratorState::kMinLength, PasswordGeneratorState::kMaxLength));
    regenerate();
}

void PasswordGeneratorNotifier::regenerate() {
    // Stops the running wait, as the mark is cleared right here and a later expiry would only
    // publish again.
    m_copied.cancel();
    PasswordGeneratorState next = m_state;
    next.value = generatePasswordOrEmpty(next);
    next.copied = false;
    publish(std::move(next));
}

QCoro::Task<> PasswordGeneratorNotifier::copy() {
    if (m_state.value.isEmpty()) {
        co_return;
    }
    const Steps step(this);
    co_await step(m_clipboard->copyWithAutoClear(m_state.value));
    PasswordGeneratorState next = m_state;
    next.copied = true;
    publish(std::move(next));
    // Starts the wait anew, so a second copy shows the mark for its full time.
    m_copied.set();
}

std::optional<QString> PasswordGeneratorNotifier::result() const {
    if (m_state.value.isEmpty()) {
        return std::nullopt;
    }
    return m_state.value;
}

std::optional<PasswordStrengthMeter> PasswordGeneratorNotifier::strengthMeter() const {
    if (m_state.value.isEmpty()) {
        return std::nullopt;
    }
    // The bits come from the options in the state, which match the value because each change of
    // them regenerates it.
    return passwordStrengthMeter(passwordEntropyBits(m_state));
}

void PasswordGeneratorNotifier::publish(PasswordGeneratorState next) {
    m_state = std::move(next);
    emit changed();
}

} // namespace kelvory
