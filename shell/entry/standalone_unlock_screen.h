#pragma once

#include "platform/provider_container.h"

#include <QWidget>

#include <memory>

class QPushButton;

namespace kelvory {

class BusyButton;
class LabeledField;
class PasswordField;
class StandaloneUnlockNotifier;

// Opens the existing standalone vault with its master password, or leads back to server mode.
// It hands the password to the standalone unlock notifier and only shows its state; the home
// routing replaces the screen once the vault is open.
class StandaloneUnlockScreen : public QWidget {
    Q_OBJECT
public:
    explicit StandaloneUnlockScreen(ProviderContainer& container, QWidget* parent = nullptr);

    LabeledField* passwordField() const { return m_password; }
    PasswordField* passwordEdit() const;
    BusyButton* unlockButton() const { return m_unlock; }
    QPushButton* serverModeButton() const { return m_serverMode; }

    void submitStandaloneUnlock();
    void leaveStandaloneForServer();

private:
    void render();

    ProviderContainer& m_container;
    std::shared_ptr<StandaloneUnlockNotifier> m_notifier;
    LabeledField* m_password;
    BusyButton* m_unlock;
    QPushButton* m_serverMode;
    // "Required field" after a submit with nothing typed; a failed unlock's text wins over it.
    bool m_requiredShown = false;
    bool m_leaving = false;
};

} // namespace kelvory
