#pragma once

#include "account/secrets/secret_items_notifier.h"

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
class SecretsListFrame;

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

} // namespace kelvory
