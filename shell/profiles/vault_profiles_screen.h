#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"
#include "session/vault/vault_profile.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class VaultNotifier;
class VaultProfilesNotifier;

// One profile in the manager: its icon in its colour, the name, the summary and the chips of
// its folders (a "+n" chip in the error colour for ids that name no folder of the loaded vault),
// with edit and delete. A tap on the card edits.
class VaultProfileTile : public QFrame {
    Q_OBJECT
public:
    VaultProfileTile(const VaultProfile& profile, const QList<VaultFolder>* folders,
                     std::function<void()> onEdit, std::function<void()> onDelete, QWidget* parent = nullptr);
    QStringList chipTexts() const;
    QString summary() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onEdit;
    QLabel* m_summary;
    QList<QLabel*> m_chips;
};

// The manager of the vault profiles: the list with edit and delete, and "New profile".
class VaultProfilesScreen : public QWidget {
    Q_OBJECT
public:
    explicit VaultProfilesScreen(ProviderContainer& container, QWidget* parent = nullptr);

    QList<VaultProfileTile*> tiles() const;
    QPushButton* newProfileButton() const { return m_add; }
    // Opens the editor for the profile (none: a new one).
    void openEditor(const std::optional<VaultProfile>& profile);
    // Asks, then deletes the profile.
    void deleteProfileConfirmed(const VaultProfile& profile);

private:
    void render();

    std::shared_ptr<VaultProfilesNotifier> m_profiles;
    std::shared_ptr<VaultNotifier> m_vault;
    QLabel* m_title;
    QVBoxLayout* m_column;
    QPushButton* m_add;
};

} // namespace kelvory
