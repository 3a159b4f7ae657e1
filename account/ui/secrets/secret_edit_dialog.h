#pragma once

#include "account/secrets/secrets_projects_notifier.h"

#include "platform/provider_container.h"

#include <QDialog>

#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kelvory {

class BusyButton;

// Creates a secret or edits one: key, value (shown in clear), note and project. Its fields are
// filled once; the project choices follow the project list. Closes once the server took it.
class SecretEditDialog : public QDialog {
    Q_OBJECT
public:
    SecretEditDialog(ProviderContainer& container, std::optional<QString> listProjectId,
                     std::optional<SecretItem> existing, QWidget* parent = nullptr);

    QLineEdit* keyField() const { return m_key; }
    QPlainTextEdit* valueField() const { return m_value; }
    QPlainTextEdit* noteField() const { return m_note; }
    QComboBox* projectChoice() const { return m_project; }
    BusyButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    const std::optional<QString>& selectedProject() const { return m_selected; }

    void saveSecret();

private:
    void fillProjects();
    void setSaving(bool saving);

    ProviderContainer& m_container;
    std::optional<QString> m_listProjectId;
    std::optional<SecretItem> m_existing;
    std::shared_ptr<SecretsProjectsNotifier> m_projects;
    std::optional<QString> m_selected;
    QLineEdit* m_key;
    QPlainTextEdit* m_value;
    QPlainTextEdit* m_note;
    QComboBox* m_project;
    QPushButton* m_cancel;
    BusyButton* m_save;
};

// Opens the dialog over context's window; it gives no result.
void openSecretEditDialog(QWidget* context, ProviderContainer& container, std::optional<QString> projectId,
                          std::optional<SecretItem> existing);

} // namespace kelvory
