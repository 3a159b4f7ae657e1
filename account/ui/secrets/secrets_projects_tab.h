#pragma once

#include "account/secrets/secrets_projects_notifier.h"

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
