#include "exchange/external/external_import_controller.h"

#include "exchange/csv/item_signature.h"
#include "exchange/external/external_connector_providers.h"
#include "exchange/external/external_errors.h"
#include "exchange/external/onepassword_connector.h"
#include "exchange/vault_access/import_target.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace kelvory {

namespace {
// The failure's text form as the messages show it: the kind's own text ("Bad state: ...",
// "Exception: ...", an HTTP or tool failure's), "Exception: <code>" for a plain AppError.
QString currentFailureText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Exception: unexpected");
    }
}

// Fetches every item of the source and creates each anew in the vault of the current mode,
// one after another in the fetched order, skipping those the vault held as they are before the
// run (so a second run of an unchanged source adds nothing, and two equal entries of one source
// are both kept, as the source keeps them). The first failure ends it, and what was saved
// before stays.
QCoro::Task<ExternalImportCounts> importItems(ProviderContainer& container, ExternalConnectors& connectors,
                                              ThirdPartyProviderType kind) {
    const QList<VaultItem> items = co_await connectors.fetchItems(kind);
    const std::shared_ptr<ImportTarget> target = co_await currentImportTarget(container);
    const std::shared_ptr<Clock> clock = container.read(clockProvider);
    const HeldItems held(co_await target->existingItems());
    ExternalImportCounts counts;
    for (const VaultItem& item : items) {
        const VaultItem copy = externalImportCopy(item, clock->now());
        if (held.holds(copy)) {
            ++counts.alreadyThere;
            continue;
        }
        co_await target->createItem(copy);
        ++counts.imported[copy.type];
    }
    co_return counts;
}
} // namespace

int ExternalImportCounts::importedTotal() const {
    int total = 0;
    for (const auto& [type, count] : imported) {
        total += count;
    }
    return total;
}

VaultItem externalImportCopy(const VaultItem& fetched, const DateTime& now) {
    VaultItem copy;
    copy.id = QString();
    copy.type = fetched.type;
    copy.name = fetched.name;
    copy.folderId = fetched.folderId;
    copy.favorite = fetched.favorite;
    copy.reprompt = fetched.reprompt;
    copy.notes = fetched.notes;
    copy.fields = fetched.fields;
    copy.login = fetched.login;
    copy.card = fetched.card;
    copy.identity = fetched.identity;
    copy.sshKey = fetched.sshKey;
    copy.revisionDate = now;
    return copy;
}

ExternalImportController::ExternalImportController(ProviderContainer& container,
                                                   std::shared_ptr<ExternalImportUi> ui, QObject* parent)
    : QObject(parent), m_container(container), m_ui(std::move(ui)) {
    // Told by name rather than listened to: a listener would rebuild the registry inside the
    // invalidation, where a registry that fails to build has nobody to catch its failure.
    connect(&m_container, &ProviderContainer::invalidated, this, [this](const QStringList& names) {
        if (names.contains(QLatin1String(externalConnectorsProvider.name))) {
            refreshStatus();
        }
    });
    refreshStatus();
}

void ExternalImportController::setSourceBusy(ThirdPartyProviderType kind, bool busy) {
    if (busy) {
        m_busy.insert(kind);
    } else {
        m_busy.erase(kind);
    }
    emit changed();
}

void ExternalImportController::refreshStatus() {
    runFor(this, loadStatus(++m_statusGeneration), QStringLiteral("ExternalImport"));
}

QCoro::Task<> ExternalImportController::loadStatus(quint64 generation) {
    const Steps step(this);
    std::shared_ptr<ExternalConnectors> connectors;
    try {
        connectors = m_container.read(externalConnectorsProvider);
    } catch (...) {
        m_status.loading = false;
        m_status.failureText = currentFailureText();
        emit changed();
        co_return;
    }
    const std::map<ThirdPartyProviderType, bool> connected =
        co_await step(externalConnectionStatus(connectors));
    if (generation != m_statusGeneration) {
        co_return;
    }
    m_status.loading = false;
    m_status.failureText.reset();
    m_status.connected = connected;
    emit changed();
}

QCoro::Task<> ExternalImportController::importFromConnector(ThirdPartyProviderType kind) {
    const Steps step(this);
    const std::shared_ptr<ExternalImportUi> ui = m_ui;
    const bool confirmed = co_await step(ui->confirmImport(kind));
    if (!confirmed || !ui->isMounted()) {
        co_return;
    }
    co_await runSourceAction(kind, SourceAction::importItems);
}

QCoro::Task<> ExternalImportController::connectExternalSource(ThirdPartyProviderType kind) {
    return runSourceAction(kind, SourceAction::connect);
}

QCoro::Task<> ExternalImportController::disconnectExternalSource(ThirdPartyProviderType kind) {
    const Steps step(this);
    const std::shared_ptr<ExternalImportUi> ui = m_ui;
    const bool confirmed = co_await step(ui->confirmDisconnect(kind));
    if (!confirmed || !ui->isMounted()) {
        co_return;
    }
    co_await runSourceAction(kind, SourceAction::disconnect);
}

QCoro::Task<> ExternalImportController::runSourceAction(ThirdPartyProviderType kind, SourceAction action) {
    const Steps step(this);
    const std::shared_ptr<ExternalImportUi> ui = m_ui;
    ProviderContainer* container = &m_container;
    setSourceBusy(kind, true);
    ExternalImportCounts counts;
    std::optional<QString> failure;
    std::optional<QString> concealedBy;
    try {
        if (action == SourceAction::connect && !ui->isMounted()) {
            throw ExternalStateError(QStringLiteral("screen_not_shown"),
                                     QStringLiteral("The screen is closed"));
        }
        const std::shared_ptr<ExternalConnectors> connectors = container->read(externalConnectorsProvider);
        switch (action) {
        case SourceAction::importItems:
            counts = co_await step(importItems(*container, *connectors, kind));
            break;
        case SourceAction::connect:
            co_await step(connectors->connect(kind, ui->connectorContext()));
            break;
        case SourceAction::disconnect:
            co_await step(connectors->disconnect(kind));
            break;
        }
    } catch (const ContextGone&) {
        throw;
    } catch (const OnePasswordValuesConcealed& e) {
        failure = currentFailureText();
        concealedBy = e.toolVersion();
    } catch (...) {
        failure = currentFailureText();
    }
    if (!ui->isMounted()) {
        co_return;
    }
    if (action == SourceAction::importItems) {
        if (concealedBy) {
            ui->showConcealedValues(*concealedBy);
        } else if (failure) {
            ui->showImportFailure(*failure);
        } else {
            ui->showImportResult(counts, kind);
        }
    } else if (failure) {
        ui->showActionFailure(*failure);
    }
    setSourceBusy(kind, false);
    // An import changes no connection; a connect or disconnect does.
    if (action != SourceAction::importItems) {
        refreshStatus();
    }
}

} // namespace kelvory
