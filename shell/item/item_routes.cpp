/*
 * Maps the two item routes to newly built page widgets, passing on the id and page flag. The
 * builders keep a pointer to the container, so it must outlive the registry.
 */
#include "shell/item/item_routes.h"

#include "shell/item/item_detail_view.h"
#include "shell/item/standalone_item_page.h"

namespace kelvory {

void registerItemRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add<ItemDetailRoute>([c](const ItemDetailRoute& args, QWidget* parent) {
        return new ItemDetailPage(*c, args.id, args.page, parent);
    });
    routes.add<StandaloneItemRoute>([c](const StandaloneItemRoute& args, QWidget* parent) {
        return new StandaloneItemPage(*c, args.id, args.page, parent);
    });
}

} // namespace kelvory
