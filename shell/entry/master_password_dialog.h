#pragma once

#include "session/auth/session_ui.h"

#include <QDialog>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class QPushButton;

namespace kelvory {

class BusyButton;
class LabeledField;
class Navigator;
class PasswordField;

// Checks a typed master password: true when it is the master password.
using MasterPasswordVerifier = std::function<QCoro::Task<bool>(QString password)>;

// Asks for the master password again before protected data is revealed, copied or exported.
// The dialog only collects the text and asks the verifier: it closes accepted after a
// successful check, with kCancelledResult from "Cancel", rejected on Escape; a wrong password
// leaves it open with "Incorrect password" and an empty, focused field.
class MasterPasswordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCancelledResult = 2;

    explicit MasterPasswordDialog(MasterPasswordVerifier onVerify, QWidget* parent = nullptr);

    LabeledField* passwordField() const { return m_password; }
    PasswordField* passwordEdit() const;
    QPushButton* cancelButton() const { return m_cancel; }
    BusyButton* verifyButton() const { return m_verify; }
    bool isBusy() const { return m_busy; }

    void submit();

    // true: verified; false: "Cancel"; none: Escape, or closed from outside.
    static std::optional<bool> answerOf(int result);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> verifyTask(QString password);
    void setBusy(bool busy);

    MasterPasswordVerifier m_onVerify;
    LabeledField* m_password;
    QPushButton* m_cancel;
    BusyButton* m_verify;
    bool m_busy = false;
};

// Opens the dialog window-modal over the navigator's window and gives its answer once it
// closes (none at once without a navigator).
QCoro::Task<std::optional<bool>> showMasterPasswordDialog(Navigator* navigator,
                                                          MasterPasswordVerifier onVerify);

// The shell's answer to the session's master-password question: the dialog over the navigator
// of the asking widget's window, or over the one navigatorOf gives when the asker is no widget
// of a window with a navigator (none: the answer is none).
class DialogSessionUi : public SessionUi {
public:
    explicit DialogSessionUi(std::function<Navigator*()> navigatorOf);

    QCoro::Task<std::optional<bool>> askMasterPassword(QPointer<QObject> context,
                                                       PasswordCheck check) override;
    QString repromptReason(QPointer<QObject> context) const override;
    // The sign-in page pushed on that navigator; false at once without one.
    QCoro::Task<bool> signInToServer(QPointer<QObject> context) override;

private:
    Navigator* navigatorFor(const QPointer<QObject>& context) const;

    std::function<Navigator*()> m_navigatorOf;
};

} // namespace kelvory
