#pragma once

#include "platform/clock.h"
#include "tools/copied_mark.h"
#include "tools/totp_code.h"

#include <QObject>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class ClipboardService;
class ProviderContainer;

struct TotpCodeViewState {
    std::optional<QString> secret;
    int period = TotpConfiguration::kDefaultPeriod;
    int digits = TotpConfiguration::kDefaultDigits;
    TotpAlgorithm algorithm = TotpAlgorithm::sha1;
    QString code; // empty when none could be computed
    int secondsLeft = TotpConfiguration::kDefaultPeriod;
    bool copied = false;

    // Without a usable secret the view shows its invalid-secret text instead of the code row.
    bool hasSecret() const { return secret && !secret->isEmpty(); }
    // 5 seconds or less: the countdown and the code turn to the warning colour.
    bool runningOut() const { return secondsLeft < 6; }
    // The countdown ring's fill, 0..1.
    double progress() const { return period < 1 ? 0.0 : static_cast<double>(secondsLeft) / period; }

    bool operator==(const TotpCodeViewState&) const = default;
};

// The countdown driver behind a TOTP code view: reads the item's TOTP text, ticks every
// second, and recomputes the code whenever the time enters a new period (also after a missed
// or late tick, or a clock jump), not only on a tick that lands on the boundary.
class TotpCodeNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 1000;

    TotpCodeNotifier(QString totpText, std::shared_ptr<Clock> clock, std::shared_ptr<TimerFactory> timers,
                     std::shared_ptr<ClipboardService> clipboard, QObject* parent = nullptr);
    // With the app's clock, timers and clipboard service.
    static std::unique_ptr<TotpCodeNotifier> create(ProviderContainer& container, QString totpText);
    ~TotpCodeNotifier() override;

    const TotpCodeViewState& state() const { return m_state; }
    const QString& totpText() const { return m_text; }

    // The view was rebuilt with this TOTP text: a different text stops the ticking, reads the
    // new one, computes and starts again; the same text keeps everything running.
    void setTotpText(const QString& totpText);
    // Copies the code as a sensitive, self-clearing clipboard entry and shows the copied mark
    // for 2 s. Does nothing while there is no code.
    QCoro::Task<> copyTotpCode();

signals:
    void changed();

private:
    void configureTotp();
    void onTotpTick();
    void publish(TotpCodeViewState next);

    QString m_text;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TimerFactory> m_timers;
    std::shared_ptr<ClipboardService> m_clipboard;
    std::unique_ptr<Timer> m_tick;
    CopiedMark m_copied;
    TotpCodeViewState m_state;
    std::int64_t m_periodIndex = 0; // floor(now / period) of the shown code
};

} // namespace kelvory
