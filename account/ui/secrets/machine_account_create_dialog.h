#pragma once

#include "account/secrets/secrets_state.h"
#include "l10n/app_localizations.h"
#include "platform/provider_container.h"

#include <QDate>
#include <QDialog>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvory {

// The new machine account: name, the projects it may read (none ticked: all of them), an
// optional expiry day. Accepted once the server made it, with its token in token().
class MachineAccountCreateDialog : public QDialog {
    Q_OBJECT
public:
    // projects: taken once, as the list held them when the dialog opened.
    MachineAccountCreateDialog(ProviderContainer& container, QList<SecretsProject> projects,
                               QWidget* parent = nullptr);

    const std::optional<MachineAccountToken>& token() const { return m_token; }
    QLineEdit* nameField() const { return m_name; }
    QList<QCheckBox*> projectBoxes() const { return m_boxes; }
    QPushButton* pickDateButton() const { return m_pick; }
    QToolButton* clearDateButton() const { return m_clear; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }
    const QStringList& tickedProjects() const { return m_ticked; }
    const std::optional<QDate>& expiryDay() const { return m_expiry; }
    void setExpiryDay(std::optional<QDate> day);
    void submit();

private:
    void pickDate();
    void renderExpiry();

    ProviderContainer& m_container;
    std::optional<MachineAccountToken> m_token;
    QStringList m_ticked;
    std::optional<QDate> m_expiry;
    QLineEdit* m_name;
    QList<QCheckBox*> m_boxes;
    QLabel* m_expiryText;
    QPushButton* m_pick;
    QToolButton* m_clear;
    QPushButton* m_cancel;
    QPushButton* m_create;
};

} // namespace kelvory
