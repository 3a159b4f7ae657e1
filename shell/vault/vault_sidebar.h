// `VaultSidebar` (`SidebarNavTile`: categories with counts, "All" counting the active entries;
// folders, collections, tags, trash, auto-lock, sign-out) over the notifier's filters;
// `buildSidebarFolderTree`, `buildCollectionTree`, `expandSelectedFolderPath`,
// `folderPathSegments`; `VaultFolderTree` (kit's `FolderTreeView` with the row delegate, the node
// menu and its rename and delete dialogs). The trees take new folders as a merge into their rows
// (current row, highlight and open branches stay; one set of open paths for both trees); chips are
// rebuilt only when their inputs change, so a decryption batch touches counts only.
#pragma once

#include "shell/vault/vault_context.h"

#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include "session/vault/vault_state.h"

#include <QAbstractButton>
#include <QSet>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class VaultFolderTree;
class VaultNotifier;

// A filter entry of the sidebar: icon, label, an optional count at its end, a tint while
// highlighted.
class SidebarNavTile : public QAbstractButton {
    Q_OBJECT
public:
    SidebarNavTile(IconGlyph icon, QWidget* parent = nullptr);
    void setCount(std::optional<qsizetype> count);
    std::optional<qsizetype> count() const { return m_count; }
    void setHighlighted(bool on);
    bool isHighlighted() const { return m_highlighted; }
    // The trash tile: icon and title in the error colour while highlighted, the count as a badge.
    void setDangerStyle(bool danger) { m_danger = danger; }
    void setSubtitle(const QString& subtitle);
    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconGlyph m_icon;
    std::optional<qsizetype> m_count;
    QString m_subtitle;
    bool m_highlighted = false;
    bool m_danger = false;
};

// The left column of the wide vault home and the narrow one's drawer: the product header with
// the add, sync and settings buttons; the categories with their counts; the folder and
// collection trees; the tags; the trash; auto-lock and sign-out. Every filter is a call into
// the vault notifier, and the sidebar shows the state back.
class VaultSidebar : public QWidget {
    Q_OBJECT
public:
    explicit VaultSidebar(std::shared_ptr<const VaultHomeContext> context, QWidget* parent = nullptr);

    SidebarNavTile* allTile() const { return m_all; }
    SidebarNavTile* typeTile(CipherType type) const;
    SidebarNavTile* noFolderTile() const { return m_noFolder; }
    SidebarNavTile* trashTile() const { return m_trash; }
    VaultFolderTree* folderTree() const { return m_folderTree; }
    VaultFolderTree* collectionTree() const { return m_collectionTree; }
    // The open branches of both trees, by path.
    const QSet<QString>& expandedPaths() const { return *m_expanded; }
    void togglePath(const QString& path);

private:
    void render();
    void updateTrees(const LoadedStatePtr& s, const std::optional<QString>& highlightedFolder);
    void rebuildTags(const LoadedStatePtr& s);
    void clearSearch();
    void applyTexts(const AppLocalizations& l);
    void askLogout();
    QCoro::Task<> askLogoutWithPendingCount();
    void chooseAutoLock();
    void updateAutoLock();

    std::shared_ptr<const VaultHomeContext> m_context;
    std::shared_ptr<VaultNotifier> m_vault;
    std::shared_ptr<QSet<QString>> m_expanded;
    QLabel* m_product;
    QToolButton* m_add;
    QToolButton* m_sync;
    QToolButton* m_settings;
    QLabel* m_categoriesCaption;
    SidebarNavTile* m_all;
    std::vector<SidebarNavTile*> m_typeTiles;
    QWidget* m_foldersSection;
    QLabel* m_foldersCaption;
    SidebarNavTile* m_noFolder;
    VaultFolderTree* m_folderTree;
    QWidget* m_collectionsSection;
    QLabel* m_collectionsCaption;
    VaultFolderTree* m_collectionTree;
    QWidget* m_tagsSection;
    QLabel* m_tagsCaption;
    QWidget* m_tagChips;
    QWidget* m_trashSection;
    SidebarNavTile* m_trash;
    SidebarNavTile* m_autoLock;
    SidebarNavTile* m_logout;
    // What the trees and chips were last given, so that a publication that changes neither
    // (a decryption batch) leaves them alone.
    struct Built {
        const void* folders = nullptr;
        const void* collections = nullptr;
        QSet<QString> expanded;
        QStringList tags;
        QSet<QString> selectedTags;
        bool valid = false;
    } m_built;
    const void* m_countedEntries = nullptr;
};

} // namespace kelvory
