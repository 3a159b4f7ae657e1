#pragma once

#include "account/secrets/secrets_state.h"

#include "platform/provider_container.h"

#include <QFrame>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace kelvory {

class AppBar;
class CardMenuButton;
class OneLineLabel;
class SecretsListFrame;

// One secret: its key, the value masked until revealed (copy works either way), the note,
// and the edit and delete entries. Starts hidden.
class SecretTile : public QFrame {
    Q_OBJECT
public:
    SecretTile(ProviderContainer& container, const SecretItem& secret, QWidget* parent = nullptr);
    const SecretItem& secret() const { return m_secret; }
    bool isRevealed() const { return m_revealed; }
    CardMenuButton* menu() const { return m_menu; }

signals:
    void menuChosen(const QString& value, const SecretItem& secret);

private:
    void setRevealed(bool revealed);
    void copyValue();

    ProviderContainer& m_container;
    SecretItem m_secret;
    bool m_revealed = false;
    QToolButton* m_reveal;
    QToolButton* m_copy;
    QLabel* m_value;
    CardMenuButton* m_menu;
};

// The secrets of one list (a project's, or all of them for no project): a button for a new
// secret, then one card per secret, with their edit and delete actions.
class SecretItemsList : public QWidget {
    Q_OBJECT
public:
    SecretItemsList(ProviderContainer& container, std::optional<QString> projectId,
                    QWidget* parent = nullptr);

private:
    void render();
    void act(const QString& value, const SecretItem& secret);

    ProviderContainer& m_container;
    std::optional<QString> m_projectId;
    std::shared_ptr<SecretItemsNotifier> m_list;
    SecretsListFrame* m_frame;
};

// The Secrets tab: every secret of the user.
class SecretItemsTab : public SecretItemsList {
    Q_OBJECT
public:
    explicit SecretItemsTab(ProviderContainer& container, QWidget* parent = nullptr);
};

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
