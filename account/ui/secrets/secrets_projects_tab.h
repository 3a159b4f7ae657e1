#pragma once

#include "account/secrets/secrets_state.h"

#include "platform/provider_container.h"

#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvory {

class CardMenuButton;
class SecretsListFrame;

// One project: the folder, its name (or the unnamed text), the time of its last change, and
// the edit and delete entries. Clicking it (or Enter) opens the project's secrets.
class SecretsProjectTile : public QFrame {
    Q_OBJECT
public:
    explicit SecretsProjectTile(const SecretsProject& project, QWidget* parent = nullptr);
    const SecretsProject& project() const { return m_project; }
    CardMenuButton* menu() const { return m_menu; }

signals:
    void opened(const SecretsProject& project);
    void menuChosen(const QString& value, const SecretsProject& project);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SecretsProject m_project;
    CardMenuButton* m_menu;
};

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

// Asks for a name and creates the project, or renames the existing one, through the list;
// an empty name does nothing. A failure is a snack bar over context while it lives.
void showProjectDialog(QWidget* context, std::shared_ptr<SecretsProjectsNotifier> projects,
                       const std::optional<SecretsProject>& existing);

// The projects: a button for a new one, then one tile per project.
class SecretsProjectsTab : public QWidget {
    Q_OBJECT
public:
    explicit SecretsProjectsTab(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void render();
    void act(const QString& value, const SecretsProject& project);
    void open(const SecretsProject& project);

    ProviderContainer& m_container;
    std::shared_ptr<SecretsProjectsNotifier> m_list;
    SecretsListFrame* m_frame;
};

} // namespace kelvory
