#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;

namespace kelvory {

class FolderTreeView;
class StandaloneNavTile;
class StandaloneVaultController;

// The standalone vault's sidebar: its title with the add and settings buttons, "All", the four
// type filters, the folders ("No folder", then the list of folders, and the new-folder button),
// and "Lock vault".
class StandaloneSidebar : public QWidget {
    Q_OBJECT
public:
    explicit StandaloneSidebar(ProviderContainer& container, QWidget* parent = nullptr);

    StandaloneNavTile* tile(const QString& name) const;
    // The folders, one row each, in the vault's order.
    FolderTreeView* folderList() const { return m_folderList; }
    QToolButton* newFolderButton() const { return m_newFolder; }
    // Asks for a folder name and creates the folder.
    void createStandaloneFolderFromSidebar();

private:
    void render();
    void showFolders(const QList<VaultFolder>& folders);

    std::shared_ptr<StandaloneVaultController> m_controller;
    QLabel* m_title;
    QLabel* m_categories;
    QLabel* m_foldersLabel;
    QToolButton* m_settings;
    QToolButton* m_newFolder;
    StandaloneNavTile* m_all;
    QList<std::pair<CipherType, StandaloneNavTile*>> m_types;
    StandaloneNavTile* m_noFolder;
    FolderTreeView* m_folderList;
    QList<VaultFolder> m_shownFolders;
    StandaloneNavTile* m_lock;
};

} // namespace kelvory
