#pragma once

#include "core/vault_item.h"
#include "exchange/external/connector_ui_context.h"
#include "exchange/external/third_party_provider_type.h"

#include <QList>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// One live import source. Every operation but kind() is asynchronous; failures are thrown
// (AppError and its kinds), a cancelled dialog is none.
class ExternalVaultConnector {
public:
    virtual ~ExternalVaultConnector() = default;

    virtual ThirdPartyProviderType kind() const = 0;

    // Whether the stored credentials let fetchItems run. May throw; callers count that as
    // false.
    virtual QCoro::Task<bool> isConnected() = 0;

    // Shows the connector's dialogs on context, tests the credentials and stores them. Ends
    // normally with nothing stored when the user cancels a dialog.
    virtual QCoro::Task<> connect(std::shared_ptr<ConnectorUiContext> context) = 0;

    // Forgets the stored credentials; nothing is sent to the source.
    virtual QCoro::Task<> disconnect() = 0;

    // Every item of the source as a VaultItem carrying the source's own id. Throws
    // ExternalStateError "... not connected" when nothing is stored.
    virtual QCoro::Task<QList<VaultItem>> fetchItems() = 0;
};

} // namespace kelvory
