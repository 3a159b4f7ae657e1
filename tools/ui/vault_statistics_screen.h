// `VaultStatisticsScreen` (route "VaultStatisticsScreen"): the decryption banner, stat tiles,
// painted share, coverage and folder bars, tag chips, the footer; the empty view while no vault is
// loaded or a reload runs. `registerToolRoutes` (`tools/ui/tool_routes`) registers both, called
// from `app/tools_wiring`.
#pragma once

#include "platform/provider_container.h"
#include "tools/ui/tool_page.h"

#include <memory>

namespace kelvory {

class AppLocalizations;
class VaultStatisticsNotifier;
struct VaultStatistics;

// The statistics page: cards of counts and painted bars over the loaded vault's statistics,
// following them as decryption fills them in; a short message while no vault is loaded. It
// changes nothing in the vault; its one action reloads it.
class VaultStatisticsScreen : public ToolPage {
    Q_OBJECT
public:
    explicit VaultStatisticsScreen(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void render();
    QWidget* buildPage(const VaultStatistics& stats, const AppLocalizations& l);

    std::shared_ptr<VaultStatisticsNotifier> m_statistics;
    QWidget* m_empty;
};

} // namespace kelvory
