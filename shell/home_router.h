// `decideHome` over `HomeFacts` (each value asked only once the tests before it passed, so exactly
// those are watched) and `HomeRouter` (decides again on the next turn of the event loop after a
// watched change, keeps a page whose decision stays); `StandaloneGate` (create or unlock by
// "standalone_salt"; a failed read shows the error with a retry, never the create screen);
// `VaultHomeShell` (loads the vault once when shown, pointer and key presses feed the auto-lock, wide
// layout from 880 px, one `SearchController` for both layouts); `AppShell` (holds the router for
// the whole run).
#pragma once

#include "platform/provider_container.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/lock_notifier.h"
#include "session/server/server_config.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

namespace kelvory {

// What the home shows.
enum class HomeScreen : std::uint8_t {
    loading,
    onboarding,
    standaloneVault,
    standaloneGate,
    vaultModeChooser,
    serverSetup,
    remoteWiped,
    lock,
    vaultHome,
    twoFactor,
    login,
};

// An asynchronous value as the routing sees it: loading, or finished with a value or none (a
// failed read gives none).
template <typename T> struct Loadable {
    bool loading = false;
    std::optional<T> value;
};

// The values the home routing depends on. The decision asks for each one only once the tests
// before it have passed; an implementation watches exactly what it was asked for.
class HomeFacts {
public:
    virtual ~HomeFacts() = default;
    virtual Loadable<bool> onboardingDone() = 0;
    virtual Loadable<QString> vaultMode() = 0;
    virtual StandaloneVaultState standaloneVault() = 0;
    virtual Loadable<ServerConfig> serverConfig() = 0;
    virtual Loadable<AuthState> session() = 0;
    virtual LockState lockState() = 0;
};

struct HomeDecision {
    HomeScreen screen = HomeScreen::loading;
    std::optional<TwoFactorPendingState> twoFactor; // for HomeScreen::twoFactor
    bool operator==(const HomeDecision&) const = default;
};

// The first test that applies decides: the introduction until onboarding is done, then the
// vault mode (exactly "standalone" or "server", anything else asks for a mode), then in server
// mode the server settings and the session.
HomeDecision decideHome(HomeFacts& facts);

// The route name of a screen that a feature module registers, for the log; empty for the
// shell's own (loading, standalone gate, vault home).
QString routeOf(HomeScreen screen);

// The app's home: shows what decideHome gives for the container's current values, and
// decides again whenever one of the values it was asked for changes. Changing screens
// replaces the home in place; pages pushed above it stay.
class HomeRouter : public QWidget {
    Q_OBJECT
public:
    explicit HomeRouter(ProviderContainer& container, QWidget* parent = nullptr);
    ~HomeRouter() override;

    HomeScreen currentScreen() const { return m_decision.screen; }
    QWidget* currentPage() const { return m_page; }

signals:
    void screenChanged(HomeScreen screen);

protected:
    void showEvent(QShowEvent* event) override;

private:
    class ContainerFacts;
    void scheduleUpdate();
    void update();
    QWidget* makePage(const HomeDecision& decision);

    ProviderContainer& m_container;
    std::unique_ptr<ContainerFacts> m_facts;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_focusStart;
    HomeDecision m_decision;
    bool m_shown = false;
    bool m_updateQueued = false;
};

} // namespace kelvory

Q_DECLARE_METATYPE(kelvory::TwoFactorPendingState)
