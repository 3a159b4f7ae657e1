// `ExternalImportScreen` (route "ExternalImportScreen"), `ExternalSourceCard`,
// `ExternalSourceBadge`, `buildAsyncErrorBody`; `KeePassPasswordDialog`, `OnePasswordSignInDialog`
// over `CredentialDialog` (checks on submit), `askCredentials`; the Proton Pass login dialog's seam
// `showProtonPassLoginDialog`.
#pragma once

#include "exchange/external/external_import_controller.h"
#include "exchange/external/third_party_provider_type.h"
#include "exchange/ui/external_source_card.h"
#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

#include <map>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace kelvory {

class ProgressRing;

// The body shown in place of content whose loading failed: the failure's text form.
QWidget* buildAsyncErrorBody(const QString& errorText, QWidget* parent = nullptr);

// Connects, disconnects and imports the live sources (KeePass, Proton Pass, 1Password). It
// renders its ExternalImportController and shows the connectors' dialogs.
class ExternalImportScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ExternalImportScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~ExternalImportScreen() override;

    ExternalImportController& controller() const { return *m_controller; }
    ExternalSourceCard* card(ThirdPartyProviderType kind) const { return m_cards.at(kind); }

private:
    void render();

    ProviderContainer& m_container;
    std::shared_ptr<ExternalImportUi> m_ui;
    ExternalImportController* m_controller;
    QStackedWidget* m_body;
    QWidget* m_loading;
    QWidget* m_error;
    QLabel* m_errorText;
    QWidget* m_cardsPage;
    std::map<ThirdPartyProviderType, ExternalSourceCard*> m_cards;
};

} // namespace kelvory
