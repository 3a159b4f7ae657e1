#include "app/launch_wiring.h"

#include "platform/atspi_autofill/atspi_autofill_handler.h"
#include "platform/run_for.h"
#include "shell/item/item_view_platform.h"
#include "shell/routes.h"
#include "shell/vault/vault_routes.h"
#include "tools/ui/launch_flows.h"
#include "tools/ui/remote_apps_settings_card.h"

#include <QPointer>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("Launch");
}

ProviderOverride itemViewPlatformOverride() {
    return ProviderOverride::withFactory(itemViewPlatformProvider, [](ProviderContainer& c) {
        ProviderContainer* container = &c;
        ItemLaunchFlows flows;
        flows.openUriAndAutofill = [container](QPointer<QWidget> context, QString uri, ItemLogin login) {
            return openUriAndAutofill(context, *container, std::move(uri), std::move(login));
        };
        flows.autofillItem = [container](QPointer<QWidget> context, VaultItem item) {
            return autofillItem(context, *container, std::move(item));
        };
        return std::make_shared<DesktopItemViewPlatform>(std::move(flows));
    });
}

void registerLaunchActions(ProviderContainer& container) {
    ProviderContainer* c = &container;
    auto launch = container.read(itemLaunchActionsProvider);
    launch->openUriAndAutofill = [c](QWidget* context, const QString& uri,
                                     const std::optional<ItemLogin>& login) {
        runFor(context, openUriAndAutofill(QPointer<QWidget>(context), *c, uri, login), kTag);
    };
    launch->autofillItem = [c](QWidget* context, const VaultItem& item) {
        runFor(context, autofillItem(QPointer<QWidget>(context), *c, item), kTag);
    };
    registerRemoteAppsSettings(*container.read(settingsRegistryProvider), container);
}

void startNativeAutofill(ProviderContainer& container) {
    container.read(atspiAutofillHandlerProvider);
}

} // namespace kelvory
