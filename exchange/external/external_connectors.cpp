/*
 * Keeps the ordered list of connectors and sends each operation to the one of the asked kind. The
 * constructor settles which connector stands for a kind, and each operation then looks it up
 * through connectorFor. The status check uses the same lookup but turns its throw, like other
 * failures, into false.
 */
#include "exchange/external/external_connectors.h"

#include "exchange/external/external_errors.h"

namespace kelvory {

// Null entries are dropped and the first connector of a kind wins: of KeePass, 1Password and
// KeePass again, the third is left out.
ExternalConnectors::ExternalConnectors(std::vector<std::shared_ptr<ExternalVaultConnector>> connectors) {
    for (auto& connector : connectors) {
        if (!connector) {
            continue;
        }
        bool taken = false;
        for (const auto& kept : m_connectors) {
            taken = taken || kept->kind() == connector->kind();
        }
        if (!taken) {
            m_connectors.push_back(std::move(connector));
        }
    }
}

std::shared_ptr<ExternalVaultConnector> ExternalConnectors::connectorFor(ThirdPartyProviderType kind) const {
    for (const auto& connector : m_connectors) {
        if (connector->kind() == kind) {
            return connector;
        }
    }
    throw ExternalStateError(external_error::noElement, QStringLiteral("No element"));
}

QCoro::Task<QList<VaultItem>> ExternalConnectors::fetchItems(ThirdPartyProviderType kind) const {
    // Looked up inside the coroutine, so a missing connector surfaces when the task is awaited.
    const std::shared_ptr<ExternalVaultConnector> connector = connectorFor(kind);
    co_return co_await connector->fetchItems();
}

QCoro::Task<> ExternalConnectors::connect(ThirdPartyProviderType kind,
                                          std::shared_ptr<ConnectorUiContext> context) const {
    const std::shared_ptr<ExternalVaultConnector> connector = connectorFor(kind);
    co_await connector->connect(std::move(context));
}

QCoro::Task<> ExternalConnectors::disconnect(ThirdPartyProviderType kind) const {
    const std::shared_ptr<ExternalVaultConnector> connector = connectorFor(kind);
    co_await connector->disconnect();
}

QCoro::Task<std::map<ThirdPartyProviderType, bool>>
externalConnectionStatus(std::shared_ptr<const ExternalConnectors> connectors) {
    std::map<ThirdPartyProviderType, bool> status;
    for (ThirdPartyProviderType kind : kThirdPartyProviderTypes) {
        bool connected = false;
        // The try stands inside the loop so that one failing source does not keep the later ones
        // from being tested.
        try {
            const std::shared_ptr<ExternalVaultConnector> connector = connectors->connectorFor(kind);
            connected = co_await connector->isConnected();
        } catch (...) {
            connected = false;
        }
        status[kind] = connected;
    }
    co_return status;
}

} // namespace kelvory
