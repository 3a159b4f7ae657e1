#pragma once

#include "account/secrets/secrets_state.h"
#include "platform/provider_container.h"

#include <QWidget>

namespace kelvory {

class AppBar;

// A project's own page of secrets, titled with its name.
class ProjectSecretsScreen : public QWidget {
    Q_OBJECT
public:
    ProjectSecretsScreen(ProviderContainer& container, SecretsProject project, QWidget* parent = nullptr);
    const SecretsProject& project() const { return m_project; }

private:
    SecretsProject m_project;
    AppBar* m_appBar;
};

} // namespace kelvory
