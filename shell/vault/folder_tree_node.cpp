/*
 * Shows a folder or collection tree as nested widgets, each node holding its own row and, while
 * open, the widgets of its children. Apart from hover, what a node shows is settled in its
 * constructor: clicks only call the select and toggle callbacks, and a new look needs newly built
 * widgets. The row's mouse events arrive through an event filter, which also leads to the menu.
 * From there the rename and delete handlers ask in a dialog and then call the vault. Since a
 * rebuild can destroy a node while its dialog is open, the answers check that the node still
 * exists.
 */
#include "shell/vault/folder_tree_node.h"

#include "shell/vault/vault_action.h"
#include "shell/vault/vault_style.h"

#include "kit/navigator.h"
#include "kit/theme.h"
#include "kit/widgets/confirm_dialog.h"

#include "session/vault/vault_notifier.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

// The row's rounded tint while highlighted.
class NodeRow final : public QWidget {
public:
    using QWidget::QWidget;
    // Set once by the node's constructor, before the row is first painted, so no repaint has to be
    // requested.
    bool highlighted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!highlighted) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(currentScheme().primaryContainer);
        // The tint is inset by 4 px on the left and right and fills the full height.
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 8, 8);
    }
};

} // namespace

FolderTreeNode::FolderTreeNode(std::shared_ptr<const VaultHomeContext> context, FolderNode node, int depth,
                               std::shared_ptr<const QSet<QString>> expanded,
                               std::optional<QString> selectedId, Actions actions, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_node(std::move(node)),
      m_selectedId(std::move(selectedId)), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("folderNode:") + m_node.path);
    // Open state is looked up by path, not by id, so levels without an id can be opened too.
    m_expanded = expanded->contains(m_node.path);
    const ColorScheme& scheme = currentScheme();
    const bool highlighted = isHighlighted();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new NodeRow(this);
    row->highlighted = highlighted;
    m_row = row;
    m_row->setObjectName(QStringLiteral("folderRow"));
    m_row->setAccessibleName(m_node.path);
    m_row->setAttribute(Qt::WA_Hover);
    m_row->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(m_row);
    // Each level adds 16 px to a base of 12: a node at depth 2 starts 44 px from the row's left
    // edge.
    line->setContentsMargins(depth * 16 + 12, 6, 4, 6);
    m_row->setMinimumHeight(40);
    line->setSpacing(10);
    const bool hasChildren = !m_node.children.isEmpty();
    // The path of a node without children may still be in the expanded set; such a node keeps the
    // closed glyph.
    line->addWidget(makeIconLabel(hasChildren && m_expanded ? vaultIcons::folderOpen : icons::folder, 18,
                                  m_row, highlighted ? scheme.primary : scheme.onSurfaceVariant));
    auto* label = new QLabel(m_node.label, m_row);
    // Names are user text; left to detect the format itself, the label could render markup in
    // them.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(14);
    f.setWeight(highlighted ? QFont::DemiBold : QFont::Normal);
    label->setFont(f);
    if (highlighted) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, scheme.primary);
        label->setPalette(p);
    }
    // With the Ignored policy the text's length doesn't widen the row; a long name is cut off
    // instead of pushing the trailing slot out.
    label->setMinimumWidth(10);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(label, 1);
    // The arrow and the more button share one slot of fixed size, so swapping them on hover
    // doesn't shift the label.
    auto* trailing = new QWidget(m_row);
    trailing->setFixedSize(28, 28);
    auto* tl = new QHBoxLayout(trailing);
    tl->setContentsMargins(0, 0, 0, 0);
    m_arrow = makeIconLabel(m_expanded ? vaultIcons::expandLess : vaultIcons::expandMore, 16, trailing,
                            scheme.onSurfaceVariant);
    m_more = new QToolButton(trailing);
    m_more->setObjectName(QStringLiteral("folderMore"));
    m_more->setAutoRaise(true);
    m_more->setIcon(glyphIcon(vaultIcons::moreVert, scheme.onSurfaceVariant, 16));
    m_more->setIconSize(QSize(16, 16));
    m_more->setFixedSize(28, 28);
    tl->addWidget(m_arrow, 0, Qt::AlignCenter);
    tl->addWidget(m_more, 0, Qt::AlignCenter);
    line->addWidget(trailing);
    connect(m_more, &QToolButton::clicked, this,
            [this] { showMenu(m_more->mapToGlobal(QPoint(m_more->width(), 0))); });
    // The node watches its row from outside; the hover state and the clicks handled below depend
    // on this filter.
    m_row->installEventFilter(this);
    column->addWidget(m_row);
    updateTrailing();
    // Children of a closed node get no widgets at all. Open ones share the same expanded set and
    // selection and sit one level deeper, so the recursion follows the open paths only.
    if (hasChildren && m_expanded) {
        for (const FolderNode& child : m_node.children) {
            column->addWidget(
                new FolderTreeNode(m_context, child, depth + 1, expanded, m_selectedId, m_actions, this));
        }
    }
}

// Both ids must be present: a level without an id is not highlighted, even when nothing is
// selected.
bool FolderTreeNode::isHighlighted() const {
    return m_node.id && m_selectedId && *m_node.id == *m_selectedId;
}

void FolderTreeNode::updateTrailing() {
    // Hovering a node with an id shows the more button in place of the arrow. Without an id the
    // arrow stays, provided there are children; a leaf that isn't hovered shows neither.
    const bool showMore = m_node.id && m_hover;
    m_more->setVisible(showMore);
    m_arrow->setVisible(!showMore && !m_node.children.isEmpty());
}

bool FolderTreeNode::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_row) {
        return false;
    }
    switch (event->type()) {
    // The row has WA_Hover set, so plain and hover events can both arrive for one crossing;
    // setting the flag twice does no harm.
    case QEvent::Enter:
    case QEvent::HoverEnter:
        m_hover = true;
        updateTrailing();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        m_hover = false;
        updateTrailing();
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press dragged off the row and released elsewhere doesn't count as a click.
        if (!m_row->rect().contains(mouse->position().toPoint())) {
            break;
        }
        if (mouse->button() == Qt::RightButton) {
            if (m_node.id) {
                showMenu(mouse->globalPosition().toPoint());
            }
            // The right release is consumed even on a level without an id, where no menu opens.
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            // Both actions may rebuild the tree, this node with it: take copies first.
            const auto actions = m_actions;
            const FolderNode node = m_node;
            // A node with both an id and children does both, selecting first. From here on only
            // the local copies are used, as the first callback may already have destroyed this
            // node.
            if (node.id) {
                actions.select(*node.id);
            }
            if (!node.children.isEmpty()) {
                actions.toggle(node.path);
            }
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void FolderTreeNode::showMenu(const QPoint& globalPos) {
    if (!m_node.id) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("folderMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!m_node.organizationId) {
        // A single ampersand in a menu text marks a shortcut key, so those in the translated label
        // are doubled to show as they are. A set organisation marks a collection, which gets no
        // rename entry.
        QAction* rename =
            menu->addAction(QString(l->renameFolderLabel()).replace(QLatin1Char('&'), QStringLiteral("&&")));
        rename->setObjectName(QStringLiteral("renameFolder"));
        // Queued, so the dialog is opened from the event loop after the menu has handled the
        // click; if the node is destroyed before that, Qt drops the call.
        connect(rename, &QAction::triggered, this, &FolderTreeNode::renameFromTree, Qt::QueuedConnection);
    }
    QAction* remove =
        menu->addAction(glyphIcon(vaultIcons::deleteIcon, currentScheme().error, 18),
                        QString(l->deleteFolderLabel()).replace(QLatin1Char('&'), QStringLiteral("&&")));
    remove->setObjectName(QStringLiteral("deleteFolder"));
    connect(remove, &QAction::triggered, this, &FolderTreeNode::deleteFromTree, Qt::QueuedConnection);
    menu->popup(globalPos);
}

void FolderTreeNode::renameFromTree() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_node.id) {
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
    title->setProperty("kelvoryRole", "title");
    column->addWidget(title);
    // The field holds the full path, not just the label, so editing it can move the folder:
    // changing "Work/Clients" to "Clients" makes it a root.
    auto* field = new QLineEdit(m_node.path, dialog);
    field->setObjectName(QStringLiteral("folderNameField"));
    field->setPlaceholderText(l->nameLabel());
    field->setAccessibleName(l->nameLabel());
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, dialog);
    column->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("renameConfirm"));
    auto submit = [dialog, field] {
        if (!field->text().trimmed().isEmpty()) {
            dialog->accept();
        }
    };
    // The field's Enter submits only a name that is not blank; the buttons do the same.
    ok->setAutoDefault(false);
    ok->setDefault(false);
    connect(field, &QLineEdit::returnPressed, dialog, submit);
    // Connected to the button itself rather than to the box's accepted signal, so that OK on a
    // blank name leaves the dialog open.
    connect(ok, &QPushButton::clicked, dialog, submit);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    field->setFocus();
    field->selectAll();
    QPointer<FolderTreeNode> guard(this);
    // Copied now, so the answer applies to the folder the dialog was opened for.
    const QString id = *m_node.id;
    navigator->openDialog(dialog, [guard, dialog, field, id](int result) {
        // Cancelling, or losing the node while the dialog is open, ends here without a rename.
        if (result != QDialog::Accepted || !guard) {
            return;
        }
        // Read from the field only now, so the dialog has to be still alive when this callback
        // runs.
        const QString name = field->text().trimmed();
        Q_UNUSED(dialog);
        auto vault = guard->m_context->vault();
        startVaultAction(guard->m_actions.owner, vault->renameFolderInVault(id, name));
    });
}

void FolderTreeNode::deleteFromTree() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_node.id) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    QPointer<FolderTreeNode> guard(this);
    const QString id = *m_node.id;
    // Kept with the id because it picks the call on a yes: with an organisation a collection is
    // deleted, without one a folder.
    const std::optional<QString> org = m_node.organizationId;
    ConfirmDialog::ask(*navigator, l->deleteFolderLabel(), l->confirmDeleteFolderNamed(m_node.path),
                       l->deleteFolderLabel(), true, [guard, id, org](bool yes) {
                           if (!yes || !guard) {
                               return;
                           }
                           auto vault = guard->m_context->vault();
                           startVaultAction(guard->m_actions.owner,
                                            org ? vault->deleteCollectionInVault(*org, id)
                                                : vault->deleteFolderInVault(id));
                       });
}

} // namespace kelvory
