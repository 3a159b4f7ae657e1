/*
 * Switches one widget between a loading page, the create and unlock screens and a read error.
 * Changes of the unlock or vault state arrive in update(), which either waits for the opening
 * vault or starts readSalt(), whose result picks the next page. All pages pass through showPage(),
 * which leaves the current one alone when nothing changes. m_readGeneration ties each result to
 * the latest read, and m_opening remembers that a vault was on its way, so that leaving that state
 * causes a new read.
 */
#include "shell/standalone_gate.h"

#include "shell/page_slot.h"
#include "shell/routes.h"
#include "shell/startup_error_page.h"

#include "kit/widgets/loading_page.h"

#include "core/secure_storage.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/run_for.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QStackedLayout>

namespace kelvory {

namespace {
// Takes the pointer by value, so the coroutine keeps the store alive while it waits. Nothing is
// caught here: a failed read must not come out as false, which would lead to the create screen.
QCoro::Task<bool> hasStandaloneSalt(std::shared_ptr<const SessionSecrets> store) {
    const auto salt = co_await store->readStandaloneSaltOrFail();
    co_return static_cast<bool>(salt);
}
} // namespace

StandaloneGate::StandaloneGate(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("standaloneGate"));
    const auto unlock = m_container.read(StandaloneUnlockNotifierProvider);
    const auto vault = m_container.read(StandaloneVaultControllerProvider);
    // Queued, so update() runs on a later turn of the event loop and never swaps the page from
    // inside the notifier's own signal.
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
        // No read starts here; raising the number only makes a read still under way stale, so its
        // result cannot replace the loading page.
        ++m_readGeneration;
        showPage(Shows::loading);
        return;
    }
    // The salt is read once per visit: a failed unlock attempt must not replace the unlock
    // screen (and what the user typed) with a fresh read.
    if (m_opening || !m_shownOnce) {
        // The vault was opening and no longer is, for example because it was locked again. A salt
        // may have been stored since the last read, so the old answer no longer counts.
        m_opening = false;
        readSalt();
    }
}

void StandaloneGate::readSalt() {
    showPage(Shows::loading);
    // If read 1 is still waiting when a second one starts, the member becomes 2, and the result of
    // read 1 finds 1 != 2 and is dropped.
    const std::uint64_t generation = ++m_readGeneration;
    std::shared_ptr<const SessionSecrets> storage = m_container.read(SecureStorageProvider);
    runFor(
        this, hasStandaloneSalt(storage),
        [this, generation](bool hasSalt) {
            if (m_readGeneration == generation) {
                showPage(hasSalt ? Shows::unlock : Shows::create);
            }
        },
        [this, generation](const Failure&) {
            if (m_readGeneration == generation) {
                showPage(Shows::readFailed); // logged by the secure store
            }
        });
}

void StandaloneGate::showPage(Shows shows) {
    // m_shows starts as loading, so without m_shownOnce the very first loading page would count as
    // already shown and never be made.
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
        logLine(QStringLiteral("StandaloneGate"),
                QStringLiteral("showing ") + routeName<StandaloneCreateRoute>());
        page = m_container.read(routeRegistryProvider)->create(StandaloneCreateRoute{}, this);
        break;
    case Shows::unlock:
        logLine(QStringLiteral("StandaloneGate"),
                QStringLiteral("showing ") + routeName<StandaloneUnlockRoute>());
        page = m_container.read(routeRegistryProvider)->create(StandaloneUnlockRoute{}, this);
        break;
    case Shows::readFailed: {
        // The retry calls readSalt() directly, because update() does nothing once a page was shown
        // and no vault is opening.
        page = new StartupErrorPage(StartupProblem::secureStoreReadFailed, {},
                                    boundTo(this, [this] { readSalt(); }), this);
        break;
    }
    }
    replacePage(*m_stack, m_page, page);
}

} // namespace kelvory
