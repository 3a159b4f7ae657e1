/*
 * Builds the password health report of the open vault and keeps it in step with that vault. A
 * build gathers the items, reduces them to passwords and expiry dates, lets a worker thread work
 * out the flags and then attaches the items on the notifier's side. A finished build publishes its
 * report only if m_generation still has the number the build was given. m_running and
 * m_rebuildAgain fold the changes that arrive during a build into one later rebuild. The provider
 * at the end connects the server vault, the session and the standalone vault to vaultChanged and
 * vaultClosed.
 */
#include "tools/password_health_notifier.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"
#include "platform/worker_job.h"
#include "session/auth/session_events.h"
#include "session/plaintext_holders.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/decrypted_items.h"
#include "session/vault/vault_notifier.h"

#include <QPointer>
#include <QTimer>

namespace kelvory {

namespace {

// Marks a build as running for as long as its coroutine lives.
class RunningBuild {
public:
    RunningBuild(PasswordHealthNotifier* owner, int& counter, std::function<void()> ended)
        : m_owner(owner), m_counter(counter), m_ended(std::move(ended)) {
        ++m_counter;
    }
    ~RunningBuild() {
        // The counter is a member of the owner, so it may be touched only while the owner lives.
        // It drops before m_ended runs, because buildEnded tests it for zero.
        if (m_owner) {
            --m_counter;
            m_ended();
        }
    }
    RunningBuild(const RunningBuild&) = delete;
    RunningBuild& operator=(const RunningBuild&) = delete;

private:
    QPointer<PasswordHealthNotifier> m_owner;
    int& m_counter;
    std::function<void()> m_ended;
};

// Only plain values go to the worker: the passwords and expiry dates, never the items.
QCoro::Task<PasswordHealthReport> analyseOnWorker(QList<LoginPasswordFacts> facts, DateTime now,
                                                  std::optional<QHash<QString, bool>> breaches) {
    // The closure owns both the facts and the breach map, so the pointer handed to the analysis
    // stays valid for the whole run. A null pointer stands for "no check ran", which differs from
    // an empty map.
    return runOnWorker([facts = std::move(facts), breaches = std::move(breaches), now] {
        return analysePasswordFacts(facts, now, breaches ? &*breaches : nullptr);
    });
}

} // namespace

PasswordHealthNotifier::PasswordHealthNotifier(PlaintextHolders& holders, GatherItems gather,
                                               CheckBreaches check, std::shared_ptr<Clock> clock,
                                               QObject* parent)
    : QObject(parent), PlaintextHolder(holders, {QStringLiteral("password health report"), HeldVault::either,
                                                 LetGoTurn::data}),
      m_gather(std::move(gather)), m_check(std::move(check)), m_clock(std::move(clock)) {
    runFor(this, refreshHealthReport(), QStringLiteral("PasswordHealth"));
}

void PasswordHealthNotifier::setState(PasswordHealthState next) {
    m_state = std::move(next);
    emit changed();
}

QCoro::Task<PasswordHealthReport>
PasswordHealthNotifier::analyse(AnalysedLogins logins, std::optional<QHash<QString, bool>> breaches) {
    // The facts are copied to the worker while logins stays in this frame, since the positions and
    // items are needed again afterwards. The moment that decides expiry is read here, before the
    // worker starts.
    PasswordHealthReport report = co_await analyseOnWorker(logins.facts, m_clock->now(), std::move(breaches));
    attachAnalysedItems(report, logins);
    co_return report;
}

QCoro::Task<> PasswordHealthNotifier::rebuild(quint64 generation, bool withBreaches) {
    const Steps step(this);
    RunningBuild running(this, m_running, [this] { buildEnded(); });
    std::optional<QList<VaultItem>> items;
    try {
        items = co_await step(m_gather());
    } catch (const ContextGone&) {
        // Passed on before the general handler, which reads members of the notifier.
        throw;
    } catch (...) {
        if (generation == m_generation) {
            setState(PasswordHealthFailed{currentFailure()});
        }
        co_return;
    }
    // A refresh, check or close during the gathering has raised the number. Going on would let an
    // outdated build overwrite the newer state, such as the empty report of a closed vault.
    if (generation != m_generation) {
        co_return;
    }
    // No open vault is not a failure: the state becomes an empty report.
    if (!items) {
        setState(PasswordHealthReport{});
        co_return;
    }
    // Copied, because later rebuilds need the map too. If a check answered for five passwords and
    // the vault now has a sixth, the new report keeps the five answers and counts one in
    // breachUnchecked.
    std::optional<QHash<QString, bool>> breaches = withBreaches ? m_breaches : std::nullopt;
    PasswordHealthReport report =
        co_await step(analyse(selectAnalysedLogins(std::move(*items)), std::move(breaches)));
    if (generation == m_generation) {
        setState(std::move(report));
    }
}

QCoro::Task<> PasswordHealthNotifier::refreshHealthReport() {
    const quint64 generation = ++m_generation;
    m_breaches.reset();
    std::optional<PasswordHealthReport> previous;
    // A second refresh during the first finds no report in the state, so it takes over the one the
    // loading state carries. After a failure there is none to carry.
    if (const auto* shown = report()) {
        previous = *shown;
    } else if (const auto* loading = std::get_if<PasswordHealthLoading>(&m_state)) {
        previous = loading->previous;
    }
    setState(PasswordHealthLoading{std::move(previous)});
    co_await rebuild(generation, false);
}

QCoro::Task<> PasswordHealthNotifier::checkBreaches() {
    const auto* shown = report();
    if (!shown) {
        co_return;
    }
    // A copy, because shown points into m_state, which the setState below replaces.
    const PasswordHealthReport previous = *shown;
    const quint64 generation = ++m_generation;
    const Steps step(this);
    RunningBuild running(this, m_running, [this] { buildEnded(); });
    setState(PasswordHealthLoading{previous});
    std::optional<QList<VaultItem>> items;
    try {
        items = co_await step(m_gather());
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        // The vault could not be read: say so rather than stay loading for ever.
        if (generation == m_generation) {
            setState(PasswordHealthFailed{currentFailure()});
        }
        co_return;
    }
    if (generation != m_generation) {
        co_return;
    }
    if (!items) {
        setState(previous);
        co_return;
    }
    // Selected once, so that the passwords looked up and the logins analysed afterwards come from
    // the same item list.
    AnalysedLogins logins = selectAnalysedLogins(std::move(*items));
    BreachCheckOutcome outcome = co_await step(m_check(distinctPasswords(logins.facts)));
    if (generation != m_generation) {
        co_return;
    }
    // Kept for the rebuilds that vaultChanged starts; analyse gets a copy of its own.
    m_breaches = std::move(outcome.found);
    std::optional<QHash<QString, bool>> breaches = m_breaches;
    PasswordHealthReport report = co_await step(analyse(std::move(logins), std::move(breaches)));
    if (generation == m_generation) {
        setState(std::move(report));
    }
}

void PasswordHealthNotifier::vaultChanged() {
    // Three changes during one build set the same flag and so cost one further build, not three.
    if (m_running > 0) {
        // What a running build read may predate the change: build again once it ends.
        m_rebuildAgain = true;
        return;
    }
    // The number is passed on without being raised and no loading state is set, so the shown
    // report stays until the new one replaces it.
    runFor(this, rebuild(m_generation, true), QStringLiteral("PasswordHealth"));
}

void PasswordHealthNotifier::buildEnded() {
    // Builds can overlap, for instance a refresh started during a check. With two under way the
    // first to end leaves the counter at 1 and does nothing; the last one starts the rebuild.
    if (m_running == 0 && m_rebuildAgain) {
        m_rebuildAgain = false;
        // Not from inside the ending coroutine's frame.
        QTimer::singleShot(0, this, [this] { vaultChanged(); });
    }
}

void PasswordHealthNotifier::vaultClosed() {
    // Raised first, so that builds still under way find their number outdated and publish nothing.
    ++m_generation;
    m_breaches.reset();
    m_rebuildAgain = false;
    // An empty report rather than a loading state, since holdsNoPlaintext is true only for a
    // report without entries and logins.
    setState(PasswordHealthReport{});
}

namespace {

// Items of the standalone vault as the list holds them: a new list means changed items.
struct StandaloneItemsSeen {
    const void* data = nullptr;
    // -1 means that no list has been seen. A loaded but empty vault has size 0 and therefore still
    // counts as a change.
    qsizetype size = -1;
};

void followVaults(PasswordHealthNotifier& notifier, ProviderContainer& container) {
    PasswordHealthNotifier* n = &notifier;
    const auto vault = container.read(VaultStateProvider);
    QObject::connect(vault.get(), &VaultNotifier::entriesAdded, n, &PasswordHealthNotifier::vaultChanged);
    QObject::connect(vault.get(), &VaultNotifier::entriesUpdated, n, &PasswordHealthNotifier::vaultChanged);
    QObject::connect(vault.get(), &VaultNotifier::entriesRemoved, n, &PasswordHealthNotifier::vaultChanged);
    QObject::connect(vault.get(), &VaultNotifier::decryptionFinished, n,
                     &PasswordHealthNotifier::vaultChanged);

    const auto events = container.read(SessionEventsProvider);
    QObject::connect(events.get(), &SessionEvents::signedOut, n, &PasswordHealthNotifier::vaultClosed);

    const auto standalone = container.read(StandaloneVaultControllerProvider);
    auto seen = std::make_shared<StandaloneItemsSeen>();
    StandaloneVaultController* controller = standalone.get();
    // The raw controller pointer is enough, as the lambda runs only on that controller's own
    // signal. With n as context, the connection ends with the notifier.
    QObject::connect(controller, &StandaloneVaultController::changed, n, [n, controller, seen] {
        const auto loaded = controller->loadedStandaloneState();
        if (!loaded) {
            // Closes only if a standalone list was seen before. Otherwise a signal from a
            // standalone vault that is not loaded would empty a report made from the server vault.
            if (seen->size >= 0) {
                seen->size = -1;
                seen->data = nullptr;
                n->vaultClosed();
            }
            return;
        }
        const StandaloneItemsSeen now{loaded->items.constData(), loaded->items.size()};
        // Compares the list's storage and length, not its items, so signals that leave the list
        // alone start no rebuild. The address is only compared, never read through.
        if (now.data != seen->data || now.size != seen->size) {
            *seen = now;
            n->vaultChanged();
        }
    });
}

} // namespace

const Provider<PasswordHealthNotifier> passwordHealthProvider{
    "passwordHealthProvider", [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        const auto settings = c.read(breachCheckSettingsProvider);
        // Built first, so the server vault's state lets go before the report made from it.
        c.read(VaultStateProvider);
        auto notifier = std::make_shared<PasswordHealthNotifier>(
            *c.read(plaintextHoldersProvider), [container] { return decryptedItemsOrNull(*container); },
            [settings](QList<QString> passwords) {
                return checkPasswordsForBreaches(std::move(passwords), *settings);
            },
            c.read(clockProvider));
        // The constructor has already started the first build, so a change signalled while it runs
        // is noted and followed by another build.
        followVaults(*notifier, c);
        return notifier;
    }};

} // namespace kelvory
