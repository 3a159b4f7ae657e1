#pragma once

#include "account/secrets/secrets_state.h"
#include "platform/provider_container.h"

#include <QDialog>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace kelvory {

// Asks for a project's name: empty for a new project, the project's own when renaming. Save
// accepts with the name trimmed in name().
class ProjectNameDialog : public QDialog {
    Q_OBJECT
public:
    ProjectNameDialog(const std::optional<SecretsProject>& existing, QWidget* parent = nullptr);
    QString name() const;
    QLineEdit* nameField() const { return m_name; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QLineEdit* m_name;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

} // namespace kelvory
