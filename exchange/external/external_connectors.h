#pragma once

#include "exchange/external/external_vault_connector.h"

#include <QCoroTask>

#include <map>
#include <memory>
#include <vector>

namespace kelvory {

// The registry of the live sources: an ordered list with at most one connector per kind.
// A kind without a connector (not available yet, or not built) fails every call with
// ExternalStateError "No element".
class ExternalConnectors {
public:
    ExternalConnectors() = default;
    explicit ExternalConnectors(std::vector<std::shared_ptr<ExternalVaultConnector>> connectors);

    const std::vector<std::shared_ptr<ExternalVaultConnector>>& connectors() const { return m_connectors; }

    // The first connector of the kind; throws ExternalStateError "No element" without one.
    std::shared_ptr<ExternalVaultConnector> connectorFor(ThirdPartyProviderType kind) const;

    // The connector's operations; each keeps its connector alive until it ends.
    QCoro::Task<QList<VaultItem>> fetchItems(ThirdPartyProviderType kind) const;
    QCoro::Task<> connect(ThirdPartyProviderType kind, std::shared_ptr<ConnectorUiContext> context) const;
    QCoro::Task<> disconnect(ThirdPartyProviderType kind) const;

private:
    std::vector<std::shared_ptr<ExternalVaultConnector>> m_connectors;
};

// Whether each source is connected, tested one after another in the order of the kinds; a
// kind whose test fails for any reason (no connector, a failing store or tool) reads false.
QCoro::Task<std::map<ThirdPartyProviderType, bool>>
externalConnectionStatus(std::shared_ptr<const ExternalConnectors> connectors);

} // namespace kelvory
