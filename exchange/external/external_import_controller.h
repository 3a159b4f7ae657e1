#pragma once

#include "core/vault_item.h"
#include "exchange/external/connector_ui_context.h"
#include "exchange/external/third_party_provider_type.h"
#include "platform/provider_container.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <set>

namespace kelvory {

// What one import run brought in: the items it saved, by type, and the fetched items the vault
// held already before the run.
struct ExternalImportCounts {
    std::map<CipherType, int> imported;
    int alreadyThere = 0;

    int importedTotal() const;
};

// What the external import screen's actions ask of the screen.
class ExternalImportUi {
public:
    virtual ~ExternalImportUi() = default;
    // Whether the screen is still shown.
    virtual bool isMounted() const = 0;
    // The modal confirmations: true only for the confirming button.
    virtual QCoro::Task<bool> confirmImport(ThirdPartyProviderType kind) = 0;
    virtual QCoro::Task<bool> confirmDisconnect(ThirdPartyProviderType kind) = 0;
    // The 4 s messages: the import's result (how many items of each type it saved and how many
    // the vault held already) and failure (inside the catalogue's texts), and a connect or
    // disconnect failure's text form alone.
    virtual void showImportResult(const ExternalImportCounts& counts, ThirdPartyProviderType kind) = 0;
    virtual void showImportFailure(const QString& failureText) = 0;
    // The import failed because the 1Password tool of this version (empty when it did not say)
    // printed its placeholder in place of concealed values.
    virtual void showConcealedValues(const QString& toolVersion) = 0;
    virtual void showActionFailure(const QString& failureText) = 0;
    // The context the connectors show their dialogs on.
    virtual std::shared_ptr<ConnectorUiContext> connectorContext() = 0;
};

// The connection status the screen shows: loading only before the first result; a refresh
// keeps the last map shown until the new one is there.
struct ExternalConnectionStatus {
    bool loading = true;
    // The failure's text form when the registry could not be built.
    std::optional<QString> failureText;
    std::map<ThirdPartyProviderType, bool> connected;

    bool isConnected(ThirdPartyProviderType kind) const {
        const auto it = connected.find(kind);
        return it != connected.end() && it->second;
    }
};

// The state behind the external import screen: the connection status, the busy sources and
// the three actions. Lives with its screen; an action that outlives the screen runs to its end
// without touching it.
class ExternalImportController : public QObject {
    Q_OBJECT
public:
    ExternalImportController(ProviderContainer& container, std::shared_ptr<ExternalImportUi> ui,
                             QObject* parent = nullptr);

    const ExternalConnectionStatus& status() const { return m_status; }
    bool isSourceBusy(ThirdPartyProviderType kind) const { return m_busy.count(kind) != 0; }

    // Asks, fetches every item of the source and creates each anew in the current vault, one
    // at a time, but none the vault held with the same content before the run (two equal items
    // of one fetch are both saved); the first failure stops the run and keeps what was saved.
    QCoro::Task<> importFromConnector(ThirdPartyProviderType kind);
    QCoro::Task<> connectExternalSource(ThirdPartyProviderType kind);
    QCoro::Task<> disconnectExternalSource(ThirdPartyProviderType kind);
    void setSourceBusy(ThirdPartyProviderType kind, bool busy);
    // Tests every source again (after a connect or disconnect, and when the registry is rebuilt).
    void refreshStatus();

signals:
    void changed();

private:
    enum class SourceAction { importItems, connect, disconnect };

    QCoro::Task<> loadStatus(quint64 generation);
    // What the three actions share once they may run: the source busy meanwhile, its failure
    // (or an import's result) told to the screen, and after a connect or disconnect the
    // sources tested again. Nothing of it touches a screen that has gone.
    QCoro::Task<> runSourceAction(ThirdPartyProviderType kind, SourceAction action);

    ProviderContainer& m_container;
    std::shared_ptr<ExternalImportUi> m_ui;
    ExternalConnectionStatus m_status;
    std::set<ThirdPartyProviderType> m_busy;
    quint64 m_statusGeneration = 0;
};

// The item an import saves for a fetched one: a new item (empty id, revised now) with the
// fetched item's type, name, folder, favourite, re-prompt, notes, custom fields and login, card,
// identity and SSH key parts, and nothing of its organisation, collections, attachments, tags
// or deletion.
VaultItem externalImportCopy(const VaultItem& fetched, const DateTime& now);

} // namespace kelvory
