#pragma once

#include "platform/clock.h"
#include "platform/credential_hooks.h"
#include "session/vault/vault_repo.h"
#include "session/vault/vault_state.h"
#include "session/vault/vault_state_changes.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kelvory {

// The background decryption that follows a load of the server vault: the items not decrypted
// with the list are decrypted in batches (VaultRepo::decryptAllInBackground), put into the
// shown state's maps on a worker (fill_insertion.h) and published at a bounded rate; at the
// end the logins go to the platform's credential hooks. The fill reads and publishes the
// vault's state through its owner (the vault notifier), and a run begun before a lock or
// sign-out (another generation of the repository) publishes nothing after it.
class VaultBackgroundFill : public QObject {
    Q_OBJECT
public:
    // The owner's side: the loaded state shown now (none while no vault is shown), and the
    // publication of the next state, with the items it changed when they are known.
    using CurrentState = std::function<LoadedStatePtr()>;
    using Publish = std::function<void(VaultState next, const KnownItemChange* known)>;

    VaultBackgroundFill(std::shared_ptr<VaultRepo> repo, std::shared_ptr<PlatformCredentialHooks> hooks,
                        PlatformCredentialCaches caches, std::shared_ptr<Clock> clock, CurrentState current,
                        Publish publish, QObject* parent = nullptr);

    // A run publishes at most this often; its last state always.
    static constexpr std::int64_t kPublishIntervalMs = 100;

    // Starts the run over the entries of a load published for this generation; nobody waits
    // for it (finished() tells its end).
    void start(QList<VaultItemSummary> entries, quint64 generation);
    bool running() const { return m_runsUnderWay > 0; }

signals:
    // The last run under way ended.
    void finished();

private:
    // A run's items handed over and not published yet, and the insertion of the last of them
    // into the shown state's maps on a worker, while one runs.
    struct HeldItems;

    QCoro::Task<> decryptRemainingItems(QList<VaultItemSummary> entries, quint64 generation);
    // Whether no lock or sign-out came since the run for this generation began.
    bool stillCurrent(quint64 generation) const { return m_repo->generation() == generation; }
    void publishLoaded(LoadedStatePtr next) { m_publish(VaultState(std::move(next)), nullptr); }
    void startPublishingHeld(const std::shared_ptr<HeldItems>& held, quint64 generation);
    void publishInserted(const std::shared_ptr<HeldItems>& held, quint64 generation);
    QCoro::Task<> publishWhenInserted(std::weak_ptr<HeldItems> run, quint64 generation);
    QCoro::Task<> publishLogins(ItemMap items, quint64 generation);

    std::shared_ptr<VaultRepo> m_repo;
    std::shared_ptr<PlatformCredentialHooks> m_hooks;
    PlatformCredentialCaches m_caches;
    std::shared_ptr<Clock> m_clock;
    CurrentState m_current;
    Publish m_publish;
    int m_runsUnderWay = 0;
};

} // namespace kelvory
