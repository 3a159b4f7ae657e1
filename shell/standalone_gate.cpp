#include "shell/standalone_gate.h"

#include "shell/page_slot.h"
#include "shell/routes.h"
#include "shell/startup_error_page.h"

#include "kit/widgets/loading_page.h"

#include "core/secure_storage.h"
#include "platform/async.h"
#include "platform/log.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QStackedLayout>

namespace kelvory {

StandaloneGate::StandaloneGate(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("standaloneGate"));
    const auto unlock = m_container.read(StandaloneUnlockNotifierProvider);
    const auto vault = m_container.read(StandaloneVaultControllerProvider);
    m_unlockWatch = connect(unlock.get(), &StandaloneUnlockNotifier::changed, this, &StandaloneGate::update,
                            Qt::QueuedConnection);
    m_vaultWatch = connect(vault.get(), &StandaloneVaultController::changed, this, &StandaloneGate::update,
                           Qt::QueuedConnection);
    update();
}

StandaloneGate::~StandaloneGate() {
    disconnect(m_unlockWatch);
    disconnect(m_vaultWatch);
}

void StandaloneGate::update() {
    const auto unlock = m_container.read(StandaloneUnlockNotifierProvider);
    const auto vault = m_container.read(StandaloneVaultControllerProvider);
    const bool opening = std::holds_alternative<StandaloneUnlockDone>(unlock->state()) &&
                         !std::holds_alternative<StandaloneVaultLocked>(vault->state());
    if (opening) {
        // Just created or unlocked: the home routing switches to the vault once it has loaded.
        m_opening = true;
        ++m_readGeneration;
        showPage(Shows::loading);
        return;
    }
    // The salt is read once per visit: a failed unlock attempt must not replace the unlock
    // screen (and what the user typed) with a fresh read.
    if (m_opening || !m_shownOnce) {
        m_opening = false;
        readSalt();
    }
}

void StandaloneGate::readSalt() {
    showPage(Shows::loading);
    const std::uint64_t generation = ++m_readGeneration;
    QPointer<StandaloneGate> guard(this);
    std::shared_ptr<const SessionSecrets> storage = m_container.read(SecureStorageProvider);
    fireAndForget(
        [](QPointer<StandaloneGate> gate, std::shared_ptr<const SessionSecrets> store,
           std::uint64_t read) -> QCoro::Task<> {
            Shows result = Shows::readFailed;
            try {
                const auto salt = co_await store->readStandaloneSaltOrFail();
                result = salt ? Shows::unlock : Shows::create;
            } catch (const std::exception&) {
                result = Shows::readFailed; // logged by the secure store
            }
            if (!alive(gate) || gate->m_readGeneration != read) {
                co_return;
            }
            gate->showPage(result);
        }(guard, storage, generation),
        QStringLiteral("StandaloneGate"));
}

void StandaloneGate::showPage(Shows shows) {
    if (m_shownOnce && shows == m_shows) {
        return;
    }
    m_shownOnce = true;
    m_shows = shows;
    QWidget* page = nullptr;
    switch (shows) {
    case Shows::loading:
        page = new LoadingPage(this);
        break;
    case Shows::create:
        logLine(QStringLiteral("StandaloneGate"), QStringLiteral("showing ") + route::standaloneCreate);
        page = m_container.read(routeRegistryProvider)->create(route::standaloneCreate, {}, this);
        break;
    case Shows::unlock:
        logLine(QStringLiteral("StandaloneGate"), QStringLiteral("showing ") + route::standaloneUnlock);
        page = m_container.read(routeRegistryProvider)->create(route::standaloneUnlock, {}, this);
        break;
    case Shows::readFailed: {
        QPointer<StandaloneGate> guard(this);
        page = new StartupErrorPage(
            StartupProblem::secureStoreReadFailed, {},
            [guard] {
                if (guard) {
                    guard->readSalt();
                }
            },
            this);
        break;
    }
    }
    replacePage(*m_stack, m_page, page);
}

} // namespace kelvory
