#include "shell/item/item_routes.h"

#include "shell/item/item_detail_view.h"
#include "shell/item/standalone_item_page.h"

namespace kelvory {

void registerItemRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add(itemRoutes::itemDetail, [c](const QVariantMap& args, QWidget* parent) {
        return new ItemDetailPage(*c, args.value(QStringLiteral("id")).toString(),
                                  args.value(QStringLiteral("page"), false).toBool(), parent);
    });
    routes.add(itemRoutes::standaloneItem, [c](const QVariantMap& args, QWidget* parent) {
        return new StandaloneItemPage(*c, args.value(QStringLiteral("id")).toString(),
                                      args.value(QStringLiteral("page"), true).toBool(), parent);
    });
}

} // namespace kelvory
