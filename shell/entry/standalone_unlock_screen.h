// `StandaloneUnlockScreen` (master password, "Switch to server mode" through `storeVaultMode`; the
// field is emptied once the notifier has the password, a key stroke or the reveal after a failure
// calls `resetStandaloneUnlock`) and `StandaloneCreateScreen` (`standalonePasswordError`: required,
// at least 8 UTF-16 code units; `standaloneConfirmationError`: equal as typed; checks on submit
// only, Enter submits nothing, the failure's catalogue text above the button) over
// `StandaloneUnlockNotifier`; their shared page `StandaloneFormPage`. Registered by
// `registerEntryRoutes`, shown by `StandaloneGate` (which logs the screen it shows).
#pragma once

#include "platform/provider_container.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace kelvory {

class BusyButton;
class LabeledField;
class PasswordField;
class StandaloneUnlockNotice;
class StandaloneUnlockNotifier;

// Opens the existing standalone vault with its master password, or leads back to server mode.
// It hands the password to the standalone unlock notifier and only shows its state; the home
// routing replaces the screen once the vault is open. After a restore it says that the vault
// was restored and that the backup's master password opens it now.
class StandaloneUnlockScreen : public QWidget {
    Q_OBJECT
public:
    explicit StandaloneUnlockScreen(ProviderContainer& container, QWidget* parent = nullptr);

    LabeledField* passwordField() const { return m_password; }
    PasswordField* passwordEdit() const;
    BusyButton* unlockButton() const { return m_unlock; }
    QPushButton* serverModeButton() const { return m_serverMode; }
    // The restore's message above the password; hidden unless the vault was just restored.
    QWidget* restoreNotice() const { return m_notice; }
    QString restoreNoticeText() const;

    void submitStandaloneUnlock();
    void leaveStandaloneForServer();

private:
    void render();

    ProviderContainer& m_container;
    std::shared_ptr<StandaloneUnlockNotifier> m_notifier;
    std::shared_ptr<StandaloneUnlockNotice> m_reason;
    QWidget* m_notice;
    QLabel* m_noticeText;
    LabeledField* m_password;
    BusyButton* m_unlock;
    QPushButton* m_serverMode;
    // "Required field" after a submit with nothing typed; a failed unlock's text wins over it.
    bool m_requiredShown = false;
    bool m_leaving = false;
};

} // namespace kelvory
