#pragma once

#include "platform/provider_container.h"

#include <QCoroTask>

#include <QWidget>

class QPushButton;

namespace kelvory {

class BusyButton;
class LabeledField;
class LockNotifier;
class PasswordField;

// Unlocks the server vault of a signed-in account with the master password or, where set up,
// biometrics; or ends the session. A successful unlock changes the lock state, and the home
// routing replaces this screen.
class LockScreen : public QWidget {
    Q_OBJECT
public:
    explicit LockScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~LockScreen() override;

    LabeledField* passwordField() const { return m_password; }
    PasswordField* passwordEdit() const;
    BusyButton* unlockButton() const { return m_unlock; }
    QPushButton* biometricButton() const { return m_biometric; }
    QPushButton* signOutButton() const { return m_signOut; }
    bool isBusy() const { return m_busy; }
    bool autoPrompted() const { return m_autoPrompted; }

    void unlockWithPassword();
    void unlockWithBiometrics(bool silent);
    void signOut();
    QCoro::Task<> signOutAskingForPendingEdits();

private:
    QCoro::Task<> passwordTask(QString password);
    QCoro::Task<> biometricTask(bool silent);
    QCoro::Task<> autoPromptBiometrics();
    void setBusy(bool busy);

    ProviderContainer& m_container;
    std::shared_ptr<LockNotifier> m_lock;
    LabeledField* m_password;
    BusyButton* m_unlock;
    QWidget* m_biometricGap;
    QPushButton* m_biometric;
    QPushButton* m_signOut;
    bool m_busy = false;
    bool m_biometricsAvailable = false;
    bool m_autoPrompted = false;
    bool m_biometricRunning = false;
};

} // namespace kelvory
