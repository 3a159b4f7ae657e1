/*
 * Turns the compile-time list AppScreenRoutes into run-time data: one pack expansion collects the
 * route names, another gives each route still missing a page that shows only its name. What counts
 * as missing is judged at the moment of the call, so the modules' own registrations belong before
 * it.
 */
#include "shell/routes.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kelvory {

namespace {

template <PageArguments... A> QStringList namesOf(RouteList<A...>) {
    return {routeName<A>()...};
}

template <PageArguments A> void addPlaceholder(RouteRegistry& routes) {
    // A route already present keeps its page, so a second call adds nothing.
    if (routes.contains<A>()) {
        return;
    }
    routes.add<A>([](const A&, QWidget* parent) -> QWidget* {
        const QString name = routeName<A>();
        auto* page = new QWidget(parent);
        page->setObjectName(name);
        page->setAccessibleName(name);
        auto* label = new QLabel(name, page);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(label);
        return page;
    });
}

template <PageArguments... A> void addPlaceholders(RouteRegistry& routes, RouteList<A...>) {
    (addPlaceholder<A>(routes), ...);
}

} // namespace

QStringList appScreenRoutes() {
    return namesOf(AppScreenRoutes{});
}

void addPlaceholderRoutes(RouteRegistry& routes) {
    addPlaceholders(routes, AppScreenRoutes{});
}

// Each registry starts empty; filling it is left to the code that reads the provider.
const Provider<RouteRegistry> routeRegistryProvider{
    "routeRegistryProvider", [](ProviderContainer&) { return std::make_shared<RouteRegistry>(); }};
const Provider<SettingsRegistry> settingsRegistryProvider{
    "settingsRegistryProvider", [](ProviderContainer&) { return std::make_shared<SettingsRegistry>(); }};

} // namespace kelvory
