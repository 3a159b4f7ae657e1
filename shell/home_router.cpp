/*
 * Picks the one screen the main window shows and swaps it when the facts behind the choice change.
 * decideHome is a plain function over HomeFacts; ContainerFacts answers it from the provider
 * container and watches each value it hands out. A change of a watched value calls scheduleUpdate,
 * which queues one update for the next event loop turn. update drops the old watches, decides
 * again and builds a new page only if the decision differs.
 */
#include "shell/home_router.h"

#include "shell/onboarding_done.h"
#include "shell/page_slot.h"
#include "shell/routes.h"
#include "shell/standalone_gate.h"
#include "shell/vault_home_shell.h"

#include "kit/widgets/loading_page.h"

#include "platform/log.h"
#include "platform/run_for.h"
#include "session/vault_mode.h"

#include <QStackedLayout>
#include <QTimer>

namespace kelvory {

// Asks for facts in order and stops at the first that settles the screen. Asking also means
// watching, so the order matters: while onboarding is not done, no other fact is read or watched,
// and a change of the session causes no new decision.
HomeDecision decideHome(HomeFacts& facts) {
    const auto onboarding = facts.onboardingDone();
    if (onboarding.loading) {
        return {HomeScreen::loading};
    }
    if (onboarding.value != true) {
        return {HomeScreen::onboarding};
    }
    const auto mode = facts.vaultMode();
    if (mode.loading) {
        return {HomeScreen::loading};
    }
    // The standalone branch returns in each case, so server settings and session are not read in
    // this mode. A vault state that is neither loading nor loaded goes to the gate.
    if (mode.value == QLatin1String("standalone")) {
        const StandaloneVaultState vault = facts.standaloneVault();
        if (std::holds_alternative<StandaloneVaultLoading>(vault)) {
            return {HomeScreen::loading};
        }
        if (std::holds_alternative<StandaloneVaultLoaded>(vault)) {
            return {HomeScreen::standaloneVault};
        }
        return {HomeScreen::standaloneGate};
    }
    // A missing or unknown mode ends at the chooser, which lets the user store a valid one.
    if (mode.value != QLatin1String("server")) {
        return {HomeScreen::vaultModeChooser};
    }
    // Both are watched before either is tested, so a change of either decides again.
    const auto config = facts.serverConfig();
    const auto session = facts.session();
    if (config.loading || session.loading) {
        return {HomeScreen::loading};
    }
    // One address is enough: a config with just externalUrl set passes, and one with neither goes
    // to setup.
    if (!config.value || (!config.value->internalUrl && !config.value->externalUrl)) {
        return {HomeScreen::serverSetup};
    }
    if (!session.value) {
        return {HomeScreen::login};
    }
    if (std::holds_alternative<DeviceWipedState>(*session.value)) {
        return {HomeScreen::remoteWiped};
    }
    if (std::holds_alternative<SignedInState>(*session.value)) {
        // The lock state is read for a signed-in session only, so it is watched only then.
        return {std::holds_alternative<LockedState>(facts.lockState()) ? HomeScreen::lock
                                                                       : HomeScreen::vaultHome};
    }
    // The pending state is copied into the decision, because the pointer refers into the local
    // session value, which ends with this function.
    if (const auto* pending = std::get_if<TwoFactorPendingState>(&*session.value)) {
        return {HomeScreen::twoFactor, *pending};
    }
    // The remaining session states land here, AuthErrorState among them.
    return {HomeScreen::login};
}

namespace {
// Calls use with the arguments of the screen's route; the default for the shell's own screens.
template <typename Use> auto withRouteOf(HomeScreen screen, Use use, decltype(use(LoginRoute{})) shellOwn) {
    // There is no default case, so compilers can warn when a new HomeScreen value is not handled.
    // The return type is deduced, so use must return the same type for each route, and shellOwn
    // shares it.
    switch (screen) {
    case HomeScreen::onboarding:
        return use(OnboardingRoute{});
    case HomeScreen::standaloneVault:
        return use(StandaloneVaultRoute{});
    case HomeScreen::vaultModeChooser:
        return use(VaultModeChooserRoute{});
    case HomeScreen::serverSetup:
        return use(ServerSetupRoute{});
    case HomeScreen::remoteWiped:
        return use(RemoteWipedRoute{});
    case HomeScreen::lock:
        return use(LockRoute{});
    case HomeScreen::twoFactor:
        return use(TwoFactorRoute{});
    case HomeScreen::login:
        return use(LoginRoute{});
    case HomeScreen::loading:
    case HomeScreen::standaloneGate:
    case HomeScreen::vaultHome:
        break;
    }
    return shellOwn;
}
} // namespace

// The lambda needs only the type of the arguments, not their values. The result is empty for
// loading, standaloneGate and vaultHome, which have no route.
QString routeOf(HomeScreen screen) {
    return withRouteOf(
        screen, []<PageArguments A>(const A&) { return routeName<A>(); }, QString());
}

namespace {
// Names a screen for the log. The three cases are those for which routeOf returns an empty string,
// so a new screen without a route needs a case here too.
QString screenName(HomeScreen screen) {
    switch (screen) {
    case HomeScreen::loading:
        return QStringLiteral("loading");
    case HomeScreen::standaloneGate:
        return QStringLiteral("StandaloneGate");
    case HomeScreen::vaultHome:
        return QStringLiteral("VaultHomeShell");
    default:
        return routeOf(screen);
    }
}
} // namespace

// Reads the container's values for one decision and watches each value it was asked for, until
// the next decision replaces the watches.
class HomeRouter::ContainerFacts final : public HomeFacts {
public:
    ContainerFacts(ProviderContainer& container, HomeRouter& router)
        : m_container(container), m_router(router) {}

    // Has to run before each decideHome, or watches would pile up with each decision. Connections
    // need an explicit disconnect, since destroying a QMetaObject::Connection leaves the
    // connection in place.
    void beginDecision() {
        for (const auto& c : m_connections) {
            QObject::disconnect(c);
        }
        m_connections.clear();
        m_listeners.clear();
    }

    Loadable<bool> onboardingDone() override {
        const auto flag = watch(onboardingDoneProvider, &OnboardingDone::changed);
        return {flag->isLoading(), flag->value()};
    }
    Loadable<QString> vaultMode() override {
        const auto mode = watch(vaultModeProvider, &VaultMode::loaded);
        return {mode->isLoading(), mode->mode()};
    }
    StandaloneVaultState standaloneVault() override {
        return watch(StandaloneVaultControllerProvider, &StandaloneVaultController::changed)->state();
    }
    Loadable<ServerConfig> serverConfig() override {
        const auto config = watch(ServerConfigProvider, &ServerConfigNotifier::changed);
        return {config->isLoading(), config->value()};
    }
    Loadable<AuthState> session() override {
        const auto auth = watch(AuthStateProvider, &AuthNotifier::changed);
        // A session without a state yet counts as loading.
        return {!auth->state().has_value(), auth->state()};
    }
    LockState lockState() override { return watch(LockStateProvider, &LockNotifier::changed)->state(); }

private:
    // The instance's own signal, and a rebuild of the instance after an invalidation.
    template <typename T, typename Signal>
    std::shared_ptr<T> watch(const Provider<T>& provider, Signal signal) {
        auto instance = m_container.read(provider);
        // The callbacks hold the router and not this object. Using the router as the connection's
        // context also ends the connection when the router is destroyed.
        HomeRouter* router = &m_router;
        m_connections.push_back(
            QObject::connect(instance.get(), signal, router, [router] { router->scheduleUpdate(); }));
        m_listeners.push_back(m_container.listen(
            provider, boundTo(router, [router](const std::shared_ptr<T>&) { router->scheduleUpdate(); })));
        return instance;
    }

    ProviderContainer& m_container;
    HomeRouter& m_router;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<std::shared_ptr<void>> m_listeners;
};

// update() runs directly and not through scheduleUpdate, so the first page exists when the
// constructor returns. Code that connects to screenChanged afterwards does not get the signal for
// that page.
HomeRouter::HomeRouter(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_facts(std::make_unique<ContainerFacts>(container, *this)),
      m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("homeRouter"));
    update();
}

// Drops the watches while the router is still whole, so a change during teardown can't schedule
// another update.
HomeRouter::~HomeRouter() {
    m_facts->beginDecision();
}

void HomeRouter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first screen is made before the router is placed in the main window, and a move into
    // another window takes the focus away from the moved widgets: the screen's start is given
    // back, or the window would hand the focus to its first control once it is activated.
    if (m_focusStart && window()->focusWidget() == nullptr) {
        // Reached only when the window has no focus widget, so a later show does not take focus
        // from a control that has it.
        m_focusStart->setFocus(Qt::OtherFocusReason);
    }
}

void HomeRouter::scheduleUpdate() {
    // A screen that caused the change may still be running its own code: decide on the next
    // turn of the event loop, and never delete that screen under its feet.
    if (m_updateQueued) {
        return;
    }
    m_updateQueued = true;
    // Three changes in one turn give one update. The flag is cleared before update() runs, so a
    // change made during the update can queue the next one. With this as context, the timer does
    // nothing once the router is gone.
    QTimer::singleShot(0, this, [this] {
        m_updateQueued = false;
        update();
    });
}

// Decides on the screen; it hides QWidget::update() and requests no repaint.
void HomeRouter::update() {
    m_facts->beginDecision();
    const HomeDecision decision = decideHome(*m_facts);
    // An equal decision keeps the page along with what the user has typed; only the watches have
    // been renewed. m_shown covers the first run, when the initial m_decision could equal the
    // result and no page would be made.
    if (m_shown && decision == m_decision) {
        return;
    }
    m_shown = true;
    m_decision = decision;
    QWidget* page = makePage(decision);
    // The returned focus start is kept for showEvent, which needs it once the router is in its
    // window.
    m_focusStart = replacePage(*m_stack, m_page, page);
    logLine(QStringLiteral("HomeRouter"), QStringLiteral("showing ") + screenName(decision.screen));
    // Emitted last, so receivers find the new page already in place.
    emit screenChanged(decision.screen);
}

// Builds the shell's own three screens directly and gets the rest from the route registry.
QWidget* HomeRouter::makePage(const HomeDecision& decision) {
    switch (decision.screen) {
    case HomeScreen::loading:
        return new LoadingPage(this);
    case HomeScreen::standaloneGate:
        return new StandaloneGate(m_container, this);
    case HomeScreen::vaultHome:
        return new VaultHomeShell(m_container, this);
    default:
        break;
    }
    const auto routes = m_container.read(routeRegistryProvider);
    // The null page stands for screens without a route. The switch above has returned for those
    // three already.
    return withRouteOf(
        decision.screen, [&](const auto& arguments) { return routes->create(arguments, this); },
        static_cast<QWidget*>(nullptr));
}

} // namespace kelvory
