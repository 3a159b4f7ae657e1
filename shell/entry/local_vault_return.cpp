#include "shell/entry/local_vault_return.h"

#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "l10n/failure_text.h"
#include "shell/entry/entry_widgets.h"

#include "core/secure_storage.h"
#include "platform/async.h"
#include "platform/run_for.h"
#include "session/vault_mode.h"

namespace kelvory {

LocalVaultReturnButton::LocalVaultReturnButton(ProviderContainer& container, QWidget* parent)
    : QPushButton(parent), m_container(container) {
    setObjectName(QStringLiteral("backToLocalVaultButton"));
    setRole(this, roles::kTextButton);
    hide();
    connect(this, &QPushButton::clicked, this, &LocalVaultReturnButton::returnToLocalVault);
    bindTexts(this, [this](const AppLocalizations& l) {
        setText(l.backToLocalVault());
        setAccessibleName(l.backToLocalVault());
    });
    runFor(this, showWhenALocalVaultExists(), QStringLiteral("LocalVaultReturnButton"));
}

QCoro::Task<> LocalVaultReturnButton::showWhenALocalVaultExists() {
    const Steps step(this);
    const std::shared_ptr<const SessionSecrets> store = m_container.read(SecureStorageProvider);
    // The salt is what the standalone gate asks for too: with it, there is a vault to unlock.
    const std::optional<QString> salt = co_await step(store->readStandaloneSalt());
    setVisible(salt.has_value());
}

void LocalVaultReturnButton::returnThrough(QAbstractButton* back) {
    m_through = back;
}

void LocalVaultReturnButton::returnToLocalVault() {
    if (m_through) {
        m_through->click();
        return;
    }
    if (m_returning) {
        return;
    }
    m_returning = true;
    setEnabled(false);
    runFor(
        this, storeVaultMode(m_container, QStringLiteral("standalone")), [] {},
        [this](const Failure& failure) {
            m_returning = false;
            setEnabled(true);
            showErrorSnackBar(this, failureText(*AppLocalizations::of(this), failure));
        });
}

} // namespace kelvory
