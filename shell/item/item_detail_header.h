#pragma once

#include "core/vault_item.h"
#include "platform/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace kelvory {

class FaviconImage;
class ItemTypeChip;
class OrganizationBadge;
class VaultNotifier;

// What the item view lends its header: the edit action (gate first), the gate itself, and the
// favourite toggle (no gate).
struct HeaderActions {
    std::function<void()> edit;
    std::function<QCoro::Task<bool>()> gate;
    std::function<QCoro::Task<>()> toggleFavorite;
};

// The top of the item view: avatar, name, type and organisation chips, folder, and the
// actions of the item (open, fill, favourite, then trash and edit, or restore and delete
// forever for an item in the trash). One row from 480 px, two rows below.
class ItemDetailHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneRowWidth = 480;

    ItemDetailHeader(ProviderContainer& container, HeaderActions actions, QWidget* parent = nullptr);

    void setItem(const VaultItem& item);
    bool isOneRow() const { return m_oneRow; }
    // The action buttons shown, in order, by object name.
    QStringList shownActions() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Avatar;
    void refresh();
    void placeRows(int width);
    // Both launch actions start here: the item offers the action, the gate passes, and the
    // header is still there once it has.
    QCoro::Task<bool> passLaunchGate(bool offered);
    QCoro::Task<> openItemUrlFromHeader();
    QCoro::Task<> autofillFromHeader();
    QCoro::Task<> trashItemFromHeader();
    QCoro::Task<> restoreItemFromHeader();
    QCoro::Task<> favoriteFromHeader();
    void confirmDeleteItemPermanently();
    QCoro::Task<> deletePermanentlyFromHeader(QString id);
    // Runs a vault change with its button disabled; a failure shows the error snack bar.
    QCoro::Task<bool> runChange(QToolButton* button, std::function<QCoro::Task<>()> change);

    ProviderContainer& m_container;
    std::shared_ptr<VaultNotifier> m_vault;
    HeaderActions m_actions;
    VaultItem m_item;
    bool m_oneRow = true;
    QBoxLayout* m_outer;
    QWidget* m_identity;
    QWidget* m_buttons;
    Avatar* m_avatar;
    FaviconImage* m_siteIcon;
    QLabel* m_name;
    ItemTypeChip* m_typeChip;
    OrganizationBadge* m_orgBadge;
    QWidget* m_folderLine;
    QLabel* m_folderName;
    QToolButton* m_open;
    QToolButton* m_fill;
    QToolButton* m_favorite;
    QToolButton* m_trash;
    QToolButton* m_edit;
    QToolButton* m_restore;
    QToolButton* m_deleteForever;
};

} // namespace kelvory
