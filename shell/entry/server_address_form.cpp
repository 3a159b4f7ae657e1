#include "shell/entry/server_address_form.h"

#include "kit/kit_roles.h"
#include "kit/snack_bar_host.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "shell/entry/entry_texts.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/lan_discovery_panel.h"
#include "shell/entry/server_setup_screen.h"

#include "l10n/failure_text.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/run_for.h"
#include "session/server/server_config.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace kelvory {

ServerAddressForm::ServerAddressForm(ProviderContainer& container, QWidget* parent, int resultGap)
    : QObject(parent), m_container(container) {
    m_internal = new LabeledField(serverUrlEdit("internalUrlField"), parent);
    m_lan = new LanDiscoveryPanel(
        container, [this](const QString& url) { m_internal->edit()->setText(url); }, parent);
    m_external = new LabeledField(serverUrlEdit("externalUrlField"), parent);
    m_test = new BusyButton(16, parent);
    m_test->setObjectName(QStringLiteral("checkConnectivityButton"));
    setRole(m_test, roles::kOutlinedButton);
    m_test->setIcon(themedIcon(icons::wifiFind, &ColorScheme::primary, 18));
    m_slot = new QWidget(parent);
    auto* slotLayout = new QVBoxLayout(m_slot);
    slotLayout->setContentsMargins(0, resultGap, 0, 0);
    m_slot->hide();
}

void ServerAddressForm::addAddressRows(QVBoxLayout* column) {
    column->addWidget(m_internal);
    addGap(column, 12);
    column->addWidget(m_lan);
    addGap(column, 12);
    column->addWidget(m_external);
}

QString ServerAddressForm::internalUrl() const {
    return m_internal->edit()->text().trimmed();
}

QString ServerAddressForm::externalUrl() const {
    return m_external->edit()->text().trimmed();
}

void ServerAddressForm::setUrls(const std::optional<QString>& internalUrl,
                                const std::optional<QString>& externalUrl) {
    m_internal->edit()->setText(internalUrl.value_or(QString()));
    m_external->edit()->setText(externalUrl.value_or(QString()));
}

bool ServerAddressForm::validateUrls() {
    const auto l = AppLocalizations::of(m_internal);
    bool valid = true;
    for (LabeledField* field : {m_internal, m_external}) {
        const bool ok = isValidServerUrl(field->edit()->text());
        field->setError(ok ? QString() : l->invalidUrl());
        valid = valid && ok;
    }
    return valid;
}

void ServerAddressForm::applyTexts(const AppLocalizations& l) {
    m_internal->setCaption(l.internalUrlLabel());
    m_internal->edit()->setPlaceholderText(l.internalUrlHint());
    m_external->setCaption(l.externalUrlLabel());
    m_external->edit()->setPlaceholderText(l.externalUrlHint());
    m_test->setLabel(l.checkConnectivity());
    m_test->setBusy(m_testing, m_testing ? l.testing() : QString());
    for (LabeledField* field : {m_internal, m_external}) {
        if (!field->error().isEmpty()) {
            field->setError(l.invalidUrl());
        }
    }
}

void ServerAddressForm::startTest() {
    if (!m_testing) {
        runFor(this, testTask(), QStringLiteral("ServerAddressForm"));
    }
}

QCoro::Task<> ServerAddressForm::testTask() {
    const Steps step(this);
    const QString internal = internalUrl();
    const QString external = externalUrl();
    m_testing = true;
    showResult(std::nullopt, {}, {});
    m_test->setBusy(true, AppLocalizations::of(m_test)->testing());
    const ConnectivityResult result = co_await step(testServerUrls(m_container, internal, external));
    m_testing = false;
    m_test->setBusy(false);
    showResult(result, internal, external);
}

void ServerAddressForm::showResult(const std::optional<ConnectivityResult>& result,
                                   const QString& internalUrl, const QString& externalUrl) {
    if (m_panel != nullptr) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (result) {
        m_panel = new ConnectivityPanel(*result, internalUrl, externalUrl, m_slot);
        m_panel->setObjectName(QStringLiteral("connectionTestPanel"));
        m_slot->layout()->addWidget(m_panel);
    }
    m_slot->setVisible(result.has_value());
}

void showSettingNotSaved(QWidget* screen, const Failure& failure) {
    if (SnackBarHost* host = SnackBarHost::of(screen)) {
        const auto l = AppLocalizations::of(screen);
        host->showError(l->settingNotSaved(failureText(*l, failure)), kSnackBarMs);
    }
}

QCoro::Task<bool> saveServerSettingsFrom(QWidget* screen, ProviderContainer& container, QString internalUrl,
                                         QString externalUrl, std::optional<QString> pin, bool clearPin) {
    const Steps step(screen);
    std::optional<Failure> failure;
    try {
        const auto config = container.read(ServerConfigProvider);
        co_await step(config->saveServerConfig(internalUrl, externalUrl, pin, clearPin));
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    if (!failure) {
        co_return true;
    }
    showSettingNotSaved(screen, *failure);
    co_return false;
}

} // namespace kelvory
