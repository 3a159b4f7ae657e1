#include "exchange/ui/exchange_routes.h"

#include "exchange/ui/csv_import_screen.h"

namespace kelvory {

void registerExchangeRoutes(RouteRegistry& routes, ProviderContainer& container) {
    ProviderContainer* c = &container;
    routes.add(kCsvImportRoute,
               [c](const QVariantMap&, QWidget* parent) { return new CsvImportScreen(*c, parent); });
}

} // namespace kelvory
