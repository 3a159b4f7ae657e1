#pragma once

#include "platform/provider_container.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace kelvory {

class AppLocalizations;
class BusyButton;
class LabeledField;
class PasswordField;
class StandaloneUnlockNotifier;

// The checks of the create form: the password's message, then the confirmation's (none when
// valid). Lengths count UTF-16 code units; the texts are compared as typed.
std::optional<QString> standalonePasswordError(const QString& password, const AppLocalizations& l);
std::optional<QString> standaloneConfirmationError(const QString& password, const QString& confirmation,
                                                   const AppLocalizations& l);

// Creates a new standalone vault under a master password typed twice. It hands the password to
// the standalone unlock notifier and only shows its state; the home routing replaces the screen
// once the new vault is open.
class StandaloneCreateScreen : public QWidget {
    Q_OBJECT
public:
    explicit StandaloneCreateScreen(ProviderContainer& container, QWidget* parent = nullptr);

    LabeledField* passwordField() const { return m_password; }
    LabeledField* confirmationField() const { return m_confirmation; }
    BusyButton* createButton() const { return m_create; }
    // The failure of the last creation, shown above the button (hidden when there is none).
    QLabel* failureLabel() const { return m_failure; }

    void submitStandaloneCreate();

private:
    void render();
    void validate();

    std::shared_ptr<StandaloneUnlockNotifier> m_notifier;
    LabeledField* m_password;
    LabeledField* m_confirmation;
    QLabel* m_failure;
    QWidget* m_failureGap;
    BusyButton* m_create;
    // The form's messages are worked out on submit only, and again on a language change.
    bool m_submitted = false;
};

} // namespace kelvory
