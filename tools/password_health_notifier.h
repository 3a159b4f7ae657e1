#pragma once

#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/provider_container.h"
#include "session/plaintext_holders.h"
#include "tools/breach_check.h"
#include "tools/password_health.h"

#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

struct PasswordHealthLoading {
    std::optional<PasswordHealthReport> previous; // the report shown before, if any
};
struct PasswordHealthFailed {
    Failure failure;
};
using PasswordHealthState = std::variant<PasswordHealthLoading, PasswordHealthReport, PasswordHealthFailed>;

// Holds the password health report of the open vault. The first report is built when the
// notifier is made; a change of the vault's items rebuilds it in place (the shown report stays
// until the new one is ready), a refresh rebuilds it showing the loading state, and a closed
// vault empties it at once, since the report holds the vault's passwords. The flags are worked
// out on a worker thread from the passwords and expiry dates alone; the items stay on this
// thread and come only from a fully decrypted vault.
class PasswordHealthNotifier : public QObject, private PlaintextHolder {
    Q_OBJECT
public:
    // The decrypted items of the open vault, or nothing when none is open.
    using GatherItems = std::function<QCoro::Task<std::optional<QList<VaultItem>>>()>;
    using CheckBreaches = std::function<QCoro::Task<BreachCheckOutcome>(QList<QString>)>;

    // holders: the list the report joins as a holder of either vault's plaintext.
    PasswordHealthNotifier(PlaintextHolders& holders, GatherItems gather, CheckBreaches check,
                           std::shared_ptr<Clock> clock, QObject* parent = nullptr);

    const PasswordHealthState& state() const { return m_state; }
    bool isLoading() const { return std::holds_alternative<PasswordHealthLoading>(m_state); }
    // The report the state holds, or nothing while loading or failed.
    const PasswordHealthReport* report() const { return std::get_if<PasswordHealthReport>(&m_state); }

    // Loading (with the shown report), then a new report without breach results.
    QCoro::Task<> refreshHealthReport();
    // Looks every distinct analysed password up in the breach range service, then shows a
    // report with the results. Does nothing until a report is shown.
    QCoro::Task<> checkBreaches();

    // The vault's items changed: a new report replaces the shown one once built. Breach
    // results of an earlier check carry over to passwords they cover.
    void vaultChanged();
    // The vault closed: the report and any breach results go at once.
    void vaultClosed();

signals:
    void changed();

private:
    void letGoOfPlaintext() override { vaultClosed(); }
    bool holdsNoPlaintext() const override {
        const auto* report = std::get_if<PasswordHealthReport>(&state());
        return report && report->entries.isEmpty() && report->totalLogins == 0;
    }
    QCoro::Task<> rebuild(quint64 generation, bool withBreaches);
    // The flags on a worker, then the entries given their items here.
    QCoro::Task<PasswordHealthReport> analyse(AnalysedLogins logins,
                                              std::optional<QHash<QString, bool>> breaches);
    void setState(PasswordHealthState next);
    void buildEnded();

    GatherItems m_gather;
    CheckBreaches m_check;
    std::shared_ptr<Clock> m_clock;
    PasswordHealthState m_state = PasswordHealthLoading{};
    // Raised by every build, check and close; a task whose number is no longer current
    // publishes nothing.
    quint64 m_generation = 0;
    int m_running = 0; // builds and checks under way
    bool m_rebuildAgain = false;
    // What the last breach check answered, per password, until a refresh or a close.
    std::optional<QHash<QString, bool>> m_breaches;
};

// The notifier, following the vault state of both vault modes and the session's lock.
extern const Provider<PasswordHealthNotifier> passwordHealthProvider;

} // namespace kelvory
