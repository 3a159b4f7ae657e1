/*
 * Connects the module's pages to the app: three pages to their routes, the backup hub to the
 * settings. Registering builds no page; each factory makes a new one when it is called.
 */
#include "exchange/ui/exchange_routes.h"

#include "exchange/ui/backup_hub_screen.h"
#include "exchange/ui/cloud_backup_screen.h"
#include "exchange/ui/csv_import_screen.h"
#include "exchange/ui/external_import_screen.h"

#include "kit/settings_groups.h"

namespace kelvory {

void registerExchangeRoutes(RouteRegistry& routes, ProviderContainer& container) {
    // The factories keep this pointer beyond the call, so the container must live as long as they
    // can be called.
    ProviderContainer* c = &container;
    routes.add<CsvImportRoute>(
        [c](const CsvImportRoute&, QWidget* parent) { return new CsvImportScreen(*c, parent); });
    routes.add<ExternalImportRoute>(
        [c](const ExternalImportRoute&, QWidget* parent) { return new ExternalImportScreen(*c, parent); });
    routes.add<CloudBackupRoute>(
        [c](const CloudBackupRoute&, QWidget* parent) { return new CloudBackupScreen(*c, parent); });
}

void registerExchangeSettings(SettingsRegistry& settings, ProviderContainer& container) {
    ProviderContainer* c = &container;
    settings.add({QString::fromLatin1(kBackupHubEntryId), settingsGroup::backupHub, 0,
                  [c](QWidget* parent) { return new BackupHubScreen(*c, parent); }});
}

} // namespace kelvory
