#pragma once

#include "account/emergency_access.h"

#include "platform/provider_container.h"

#include <QDialog>

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvory {

class BusyButton;

// The invitation of a trusted contact: name, e-mail, access type, wait time. Accepted once the
// server took the invitation, with its one-time token in result().
class EmergencyInviteDialog : public QDialog {
    Q_OBJECT
public:
    explicit EmergencyInviteDialog(ProviderContainer& container, QWidget* parent = nullptr);

    const std::optional<EmergencyInviteResult>& result() const { return m_result; }

    // The days offered, in order.
    static const QList<int>& waitDayChoices();

private:
    void submitInvite();
    void setBusy(bool busy);
    bool validate();

    ProviderContainer& m_container;
    std::optional<EmergencyInviteResult> m_result;
    QLineEdit* m_name;
    QLabel* m_nameError;
    QLineEdit* m_email;
    QLabel* m_emailError;
    QLabel* m_typeCaption;
    QButtonGroup* m_type;
    QPushButton* m_view;
    QPushButton* m_takeover;
    QLabel* m_waitCaption;
    QComboBox* m_wait;
    QPushButton* m_cancel;
    BusyButton* m_invite;
};

// The invitation token, shown once: copy it now and hand it over securely. Copies go through
// the self-clearing clipboard.
class InviteTokenSheet : public QDialog {
    Q_OBJECT
public:
    InviteTokenSheet(ProviderContainer& container, QString token, QWidget* parent = nullptr);

private:
    void copyInviteToken();

    ProviderContainer& m_container;
    QString m_token;
};

} // namespace kelvory
