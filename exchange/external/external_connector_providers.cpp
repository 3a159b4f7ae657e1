#include "exchange/external/external_connector_providers.h"

#include "exchange/external/keepass_connector.h"
#include "exchange/external/onepassword_connector.h"
#include "exchange/proton/proton_pass_connector.h"

namespace kelvory {

const Provider<ExternalConnectors> externalConnectorsProvider{
    "externalConnectorsProvider", [](ProviderContainer& c) {
        std::vector<std::shared_ptr<ExternalVaultConnector>> connectors;
        // KeePass only once its preferences store is open; the slot rebuilds this registry
        // when it settles, and a failed opening fails the registry with it.
        const std::shared_ptr<KeePassConnectorSlot> keepass = c.read(keePassConnectorProvider);
        keepass->rethrowFailure();
        if (const std::shared_ptr<KeePassConnector> connector = keepass->connector()) {
            connectors.push_back(connector);
        }
        connectors.push_back(c.read(onePasswordConnectorProvider));
        connectors.push_back(c.read(protonPassConnectorProvider));
        return std::make_shared<ExternalConnectors>(std::move(connectors));
    }};

} // namespace kelvory
