#pragma once

#include "shell/vault/vault_item_model.h"

#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

class QTimer;

namespace kelvory {

// The two quick actions a row may offer.
enum class RowAction : quint8 { none, openUrl, quickFill };

// Which quick actions a row offers: none in selection mode; open URL for a login with a first
// URI; quick fill for a login with a user name or a password.
bool rowOffersOpenUrl(const VaultItemSummary& entry, bool selectionMode);
bool rowOffersQuickFill(const VaultItemSummary& entry, bool selectionMode);

// Paints the rows of the item list (one entry: the type avatar or the selection box, the name,
// a login's first URI, the quick actions and the badges) and its folder headers; no widget
// per row. The list's model must be a VaultItemListModel.
class VaultItemRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VaultItemRowDelegate(QWidget* view);

    void setCompact(bool compact) { m_compact = compact; }
    // A login row's site icon at a size, when one is at hand (a null pixmap otherwise).
    using IconLookup = std::function<QPixmap(const VaultItemSummary&, int size)>;
    void setIconLookup(IconLookup lookup) { m_icon = std::move(lookup); }
    bool compact() const { return m_compact; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The quick action under a point of a row's rectangle.
    RowAction actionAt(const QRect& rowRect, const QModelIndex& index, const QPoint& pos) const;
    int entryHeight() const { return m_compact ? 44 : 58; }
    static constexpr int kHeaderHeight = 34;

private:
    struct Layout;
    Layout layoutFor(const QRect& rowRect, const QModelIndex& index) const;
    void paintHeader(QPainter* p, const QRect& rect, const VaultListRow& row) const;
    void paintEntry(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index,
                    const VaultListRow& row, bool selected, bool checked, bool selectionMode) const;

    QWidget* m_view;
    bool m_compact = false;
    IconLookup m_icon;
};

// The list view of the item list: a tap, a long press (held 500 ms), the quick actions and the
// folder headers reach their handlers; Enter taps the current row, and the arrow keys, Home, End
// and a typed letter move to a row and choose it.
class VaultItemListView final : public QListView {
    Q_OBJECT
public:
    explicit VaultItemListView(QWidget* parent = nullptr);
    static constexpr int kLongPressMs = 500;

    VaultItemRowDelegate* rowDelegate() const { return m_delegate; }
    void relayout() { scheduleDelayedItemsLayout(); }

signals:
    void rowTapped(const QModelIndex& index);
    // A key moved to an item's row outside selection mode: it is chosen, and no page opens.
    void rowReached(const QModelIndex& index);
    void rowLongPressed(const QModelIndex& index);
    void headerTapped(const QModelIndex& index);
    void actionTriggered(const QModelIndex& index, RowAction action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void activate(const QModelIndex& index, const QPoint& pos);

    VaultItemRowDelegate* m_delegate;
    QTimer* m_longPress;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPos;
    bool m_longPressFired = false;
};

} // namespace kelvory
