#pragma once

#include "tools/copied_mark.h"
#include "tools/password_generator.h"

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class ClipboardService;
class ProviderContainer;

enum class GeneratorOption { upper, lower, digits, symbols, avoidAmbiguous };

// The state behind the password generator dialog: created with the dialog, with the default
// options and a first value generated at once; nothing is stored. Every change of an option
// or of the length regenerates.
class PasswordGeneratorNotifier : public QObject {
    Q_OBJECT
public:
    PasswordGeneratorNotifier(std::shared_ptr<ClipboardService> clipboard,
                              std::shared_ptr<TimerFactory> timers, QObject* parent = nullptr);
    // With the app's clipboard service and timers.
    static std::unique_ptr<PasswordGeneratorNotifier> create(ProviderContainer& container);

    const PasswordGeneratorState& state() const { return m_state; }

    void toggle(GeneratorOption option);
    // The slider's value, rounded to the nearest integer and kept within 6..64.
    void setLength(double sliderValue);
    // New value, copied mark cleared.
    void regenerate();
    // Copies the value as a sensitive, self-clearing clipboard entry and shows the copied mark
    // for 2 s. Does nothing while the value is empty.
    QCoro::Task<> copy();

    // What the dialog hands back on "use": the value, absent while it is empty.
    std::optional<QString> result() const;
    // The strength meter of the value; absent while it is empty (the meter shows nothing).
    std::optional<PasswordStrengthMeter> strengthMeter() const;

signals:
    void changed();

private:
    void publish(PasswordGeneratorState next);

    std::shared_ptr<ClipboardService> m_clipboard;
    PasswordGeneratorState m_state;
    CopiedMark m_copied;
};

} // namespace kelvory
