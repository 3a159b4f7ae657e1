/*
 * Shows the folder tree as an item view whose rows are painted by a delegate, and adds the rename
 * and delete actions behind the row menu. The delegate reads what it needs from the model's roles
 * and asks the view for open state and button areas, so painting and the view share one geometry.
 * A menu request goes to showMenu, from there to a dialog, and on a yes to the vault. The model
 * may change while a menu or dialog is open, so the menu holds a persistent index and the dialogs
 * hold copied values. Failures are reported on a separate widget given at construction.
 */
#include "shell/vault/vault_folder_tree.h"

#include "shell/vault/vault_action.h"
#include "shell/vault/vault_style.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"

#include "platform/run_for.h"
#include "session/vault/vault_notifier.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace kelvory {

namespace {

constexpr int kRowHeight = 40;
// Pixels per level, added to a left margin of 12: depth 0 starts at 12, depth 2 at 44.
constexpr int kIndent = 16;
constexpr int kIconSize = 18;

// A node's row: its folder glyph indented by depth, the last segment of its path, and at its
// end the open/closed arrow of a node with children, with the menu button before it while the
// pointer is over a row that has one; the label stops short of both.
class VaultFolderTreeDelegate final : public QStyledItemDelegate {
public:
    // The view is also the Qt parent, which is what frees the delegate: setItemDelegate doesn't
    // take ownership.
    explicit VaultFolderTreeDelegate(FolderTreeView* view) : QStyledItemDelegate(view), m_view(view) {}

    // Only the height matters here; the width actually painted comes from the option's rectangle.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, kRowHeight}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ColorScheme& scheme = currentScheme();
        const QRect row = option.rect;
        const bool highlighted = index.data(FolderTreeModel::HighlightedRole).toBool();
        const bool hasChildren = index.model()->rowCount(index) > 0;
        const bool open = m_view->isExpanded(index);
        const bool hovered = option.state & QStyle::State_MouseOver;
        // The view hands the same painter to one row after another, so pen, brush and font changes
        // must be undone by the restore at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF tile = QRectF(row).adjusted(4, 0, -4, 0);
        if (highlighted) {
            p->setPen(Qt::NoPen);
            p->setBrush(scheme.primaryContainer);
            p->drawRoundedRect(tile, 8, 8);
        }
        // The ring needs both the row to be the focused item and the view itself to have the
        // keyboard focus.
        if (option.state & QStyle::State_HasFocus && m_view->hasFocus()) {
            p->setPen(QPen(withAlpha(scheme.primary, 140), 1));
            p->setBrush(Qt::NoBrush);
            // Half a pixel inwards, so that the 1 px outline stays inside the tile.
            p->drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
        const int left = row.left() + index.data(FolderTreeModel::DepthRole).toInt() * kIndent + 12;
        // For a row 40 px high starting at 0 the centre is 19, so the icon's top is 19 - 9 + 1 =
        // 11, leaving 11 px free above and below.
        const QRect icon(left, row.center().y() - kIconSize / 2 + 1, kIconSize, kIconSize);
        paintGlyph(p, hasChildren && open ? icons::folderOpen : icons::folder, icon, kIconSize,
                   highlighted ? scheme.primary : scheme.onSurfaceVariant);
        const QRect arrow = FolderTreeView::arrowRect(row);
        const QRect menu = m_view->menuButtonRect(index);
        const bool hasMenu = m_view->hasMenu(index);
        // The option only tells that the row is hovered; to tint a single button the pointer's own
        // position is needed, in the viewport coordinates the row's rectangle uses.
        const QPoint pointer = m_view->viewport()->mapFromGlobal(QCursor::pos());
        // Draws a button's glyph, with a faint tile behind it only while the pointer is over that
        // button.
        const auto paintButton = [&](const QRect& area, IconGlyph glyph) {
            if (hovered && area.contains(pointer)) {
                p->setPen(Qt::NoPen);
                p->setBrush(withAlpha(scheme.onSurface, 20));
                p->drawRoundedRect(QRectF(area).adjusted(2, 2, -2, -2), 6, 6);
            }
            paintGlyph(p, glyph, area, 16, scheme.onSurfaceVariant);
        };
        if (hasChildren) {
            paintButton(arrow, open ? icons::expandLess : icons::expandMore);
        }
        if (hovered && hasMenu) {
            paintButton(menu, icons::moreVert);
        }
        // The label keeps its width whether the menu button shows or not.
        const int trailingLeft = hasMenu ? menu.left() : arrow.left();
        QFont font = m_view->font();
        font.setPixelSize(14);
        font.setWeight(highlighted ? QFont::DemiBold : QFont::Normal);
        p->setFont(font);
        p->setPen(highlighted ? scheme.primary : scheme.onSurface);
        // The text starts 10 px after the icon and ends 10 px before the trailing area. At depth
        // 0, with a trailing edge at 200, the icon's last pixel is 29, so the text starts at 40
        // and is 200 - 10 - 29 - 11 = 150 wide. Deep levels in a narrow sidebar would make the
        // width negative, hence the floor of 0.
        const QRect text(icon.right() + 1 + 10, row.top(), std::max(0, trailingLeft - 10 - icon.right() - 11),
                         row.height());
        // Measured with the same font as is set on the painter, the heavier one when highlighted;
        // otherwise the shortened text might not fit its box.
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        p->restore();
    }

private:
    FolderTreeView* m_view;
};

} // namespace

VaultFolderTree::VaultFolderTree(std::shared_ptr<const VaultHomeContext> context, QWidget* reportTo,
                                 QWidget* parent)
    : FolderTreeView(parent), m_context(std::move(context)), m_reportTo(reportTo) {
    setItemDelegate(new VaultFolderTreeDelegate(this));
    setMenusEnabled(true);
    // The base view only announces that a menu is wanted; its content is built here.
    connect(this, &FolderTreeView::menuRequested, this, &VaultFolderTree::showMenu);
}

void VaultFolderTree::showMenu(const QModelIndex& index, const QPoint& globalPos) {
    // Checked here as well, so a direct call for a row without a menu does nothing.
    if (!hasMenu(index)) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // Follows its row through model changes and turns invalid if the row is removed; the handlers
    // then read an empty id and return.
    const QPersistentModelIndex node(index);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("folderMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A valid organisation value marks a collection, which can be deleted but not renamed from
    // here. Ampersands in the labels are doubled because a single one would mark a shortcut key.
    if (!index.data(FolderTreeModel::OrganizationRole).isValid()) {
        QAction* rename =
            menu->addAction(QString(l->renameFolderLabel()).replace(QLatin1Char('&'), QStringLiteral("&&")));
        rename->setObjectName(QStringLiteral("renameFolder"));
        // Queued, so the dialog opens from the event loop and not from within the menu's own click
        // handling.
        connect(
            rename, &QAction::triggered, this, [this, node] { renameFromTree(node); }, Qt::QueuedConnection);
    }
    QAction* remove =
        menu->addAction(themedIcon(icons::deleteIcon, &ColorScheme::error, 18),
                        QString(l->deleteFolderLabel()).replace(QLatin1Char('&'), QStringLiteral("&&")));
    remove->setObjectName(QStringLiteral("deleteFolder"));
    connect(
        remove, &QAction::triggered, this, [this, node] { deleteFromTree(node); }, Qt::QueuedConnection);
    menu->popup(globalPos);
}

void VaultFolderTree::renameFromTree(const QModelIndex& index) {
    Navigator* navigator = Navigator::of(this);
    // Read out as a copy, since the index may no longer hold once the dialog is answered. A
    // missing id and an invalid index both give an empty string, which ends the method.
    const QString id = index.data(FolderTreeModel::IdRole).toString();
    if (!navigator || id.isEmpty()) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("renameFolderDialog"));
    dialog->setWindowTitle(l->renameFolderLabel());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto* title = new QLabel(l->renameFolderLabel(), dialog);
    title->setTextFormat(Qt::PlainText);
    title->setProperty(roles::kProperty, roles::kTitle);
    column->addWidget(title);
    // Filled with the full path, so the user edits the levels too: "Work/Clients" changed to
    // "Home/Clients" moves the folder under another parent.
    auto* field = new QLineEdit(index.data(FolderTreeModel::PathRole).toString(), dialog);
    field->setObjectName(QStringLiteral("folderNameField"));
    field->setPlaceholderText(l->nameLabel());
    field->setAccessibleName(l->nameLabel());
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, dialog);
    column->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("renameConfirm"));
    // A blank name leaves the dialog open; only Cancel or closing the dialog gets out without a
    // name.
    auto submit = [dialog, field] {
        if (!field->text().trimmed().isEmpty()) {
            dialog->accept();
        }
    };
    // The field's Enter submits only a name that is not blank; the buttons do the same.
    ok->setAutoDefault(false);
    ok->setDefault(false);
    connect(field, &QLineEdit::returnPressed, dialog, submit);
    connect(ok, &QPushButton::clicked, dialog, submit);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    field->setFocus();
    field->selectAll();
    navigator->openDialog(dialog, boundTo(this, [this, field, id](int result) {
                              if (result != QDialog::Accepted) {
                                  return;
                              }
                              // Run on behalf of the reporting widget, not this tree, and the
                              // failure snack bar goes to the same widget. Success needs no step
                              // of its own here.
                              runFor(
                                  m_reportTo,
                                  m_context->vault()->renameFolderInVault(id, field->text().trimmed()), [] {},
                                  vaultFailureSnack(m_reportTo));
                          }));
}

void VaultFolderTree::deleteFromTree(const QModelIndex& index) {
    Navigator* navigator = Navigator::of(this);
    const QString id = index.data(FolderTreeModel::IdRole).toString();
    if (!navigator || id.isEmpty()) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // Copied along with the id before asking, so the answer doesn't depend on the row still being
    // there.
    const QVariant org = index.data(FolderTreeModel::OrganizationRole);
    ConfirmDialog::ask(*navigator, l->deleteFolderLabel(),
                       l->confirmDeleteFolderNamed(index.data(FolderTreeModel::PathRole).toString()),
                       l->deleteFolderLabel(), true, boundTo(this, [this, id, org](bool yes) {
                           if (!yes) {
                               return;
                           }
                           auto vault = m_context->vault();
                           runFor(
                               m_reportTo,
                               org.isValid() ? vault->deleteCollectionInVault(org.toString(), id)
                                             : vault->deleteFolderInVault(id),
                               [] {}, vaultFailureSnack(m_reportTo));
                       }));
}

} // namespace kelvory
