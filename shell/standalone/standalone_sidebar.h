#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "platform/provider_container.h"

#include <QAbstractButton>
#include <QDialog>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

class QPainter;
class QPushButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kelvory {

class FolderTreeView;
class StandaloneVaultController;
struct StandaloneVaultLoaded;

// Paints a sidebar entry: a glyph and a label on a tile, tinted while selected and (lit) while
// pointed at or focused. The tiles and the folder list's rows look alike through it.
void paintStandaloneTile(QPainter& p, const QRect& area, IconGlyph glyph, const QString& text, QFont font,
                         bool selected, bool lit, bool enabled);

// One entry of the sidebar: a glyph and a label on a tile that is tinted while selected.
class StandaloneNavTile : public QAbstractButton {
    Q_OBJECT
public:
    StandaloneNavTile(IconGlyph glyph, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconGlyph m_glyph;
    bool m_selected = false;
};

// The add button of the standalone vault: a chooser of the four types a new item can have, then
// the item editor with a new item of that type. Disabled while the vault is not open.
class AddItemMenuButton : public QToolButton {
    Q_OBJECT
public:
    AddItemMenuButton(ProviderContainer& container, QWidget* parent = nullptr);
    // Opens the editor for a new item of the type (what the chooser's options do).
    void openEditorFor(CipherType type);

private:
    void render();
    void choose();

    std::shared_ptr<StandaloneVaultController> m_controller;
};

// The dialog that names a new folder: one field, "Cancel" and "Create". Enter in the field does
// nothing; the result is the trimmed text (none when cancelled or blank).
class NewFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewFolderDialog(QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    std::optional<QString> folderName() const;
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_create;
};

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
