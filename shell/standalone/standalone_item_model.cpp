/*
 * Turns each new vault state into row changes a Qt view can follow, and paints the resulting rows.
 * setState takes a progress row that is no longer needed away before the items change and adds a
 * new one after them, so that the row always stands last. In between, followRows compares the old
 * and new ids and announces the narrowest change it recognises. The delegate reads the item
 * directly from the model and learns from the roles whether a row is selected or is the progress
 * row.
 */
#include "shell/standalone/standalone_item_model.h"

#include "shell/standalone/standalone_style.h"

#include "kit/item_type.h"
#include "kit/theme.h"
#include "kit/widgets/keyboard_regions.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

namespace kelvory {

namespace {

// Compares ids only, so an item edited in place still counts as the same. Both ranges must lie
// inside their lists; a count of zero is a match.
bool sameIds(const QList<ItemRef>& a, qsizetype aFrom, const QList<ItemRef>& b, qsizetype bFrom,
             qsizetype count) {
    for (qsizetype i = 0; i < count; ++i) {
        if (a[aFrom + i]->id != b[bFrom + i]->id) {
            return false;
        }
    }
    return true;
}

} // namespace

StandaloneItemListModel::StandaloneItemListModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent has no children. With 50 items and progress there are 51 rows, and
// row 50 is the progress row.
int StandaloneItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size()) + (m_progress ? 1 : 0);
}

// An empty ref is the answer for the progress row and for a row out of range; data and paint both
// rely on that.
ItemRef StandaloneItemListModel::itemAt(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row] : ItemRef();
}

int StandaloneItemListModel::rowOf(const QString& id) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->id == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QVariant StandaloneItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const ItemRef item = itemAt(index.row());
    switch (role) {
    case ProgressRole:
        // A row without an item is taken for the progress row, so the role needs no look at
        // m_progress.
        return !item;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item ? item->name : QVariant();
    case IdRole:
        return item ? item->id : QVariant();
    case SelectedRole:
        return item && m_selected == item->id;
    default:
        return {};
    }
}

void StandaloneItemListModel::setState(const std::optional<StandaloneVaultLoaded>& state) {
    const QList<ItemRef> rows = state ? state->filteredStandaloneItems() : QList<ItemRef>();
    // While the search index gives the rows there is no next page to wait for, hence no progress
    // row.
    const bool progress = state && !state->searchesIndex() && (state->hasMore || state->loadingMore);
    const std::optional<QString> oldSelected = m_selected;
    // Set before any row signal goes out, so a view that reads SelectedRole during those signals
    // gets the new answer.
    m_selected = state ? state->selectedItemId : std::nullopt;
    if (m_progress && !progress) {
        // The items are still the old ones here, so the old count is the progress row's number. Qt
        // needs the begin call before the data changes and the end call after it.
        beginRemoveRows({}, static_cast<int>(m_rows.size()), static_cast<int>(m_rows.size()));
        m_progress = false;
        endRemoveRows();
    }
    followRows(rows);
    if (!m_progress && progress) {
        // By now m_rows holds the new items, so their count is the row number right after the last
        // one.
        beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(m_rows.size()));
        m_progress = true;
        endInsertRows();
    }
    if (oldSelected != m_selected) {
        for (const auto& id : {oldSelected, m_selected}) {
            // Both ids are looked up in the new rows. One that was filtered out or deleted gives
            // -1 and needs no repaint.
            if (const int row = id ? rowOf(*id) : -1; row >= 0) {
                emit dataChanged(rowIndex(row), rowIndex(row), {SelectedRole});
            }
        }
    }
}

// Tries the cases from the least to the most disturbing for the view: same items, items added at
// the end, items added in front, one item removed. A full reset comes last, because it makes the
// view lose its scroll position and current row.
void StandaloneItemListModel::followRows(const QList<ItemRef>& rows) {
    const qsizetype oldSize = m_rows.size();
    const qsizetype newSize = rows.size();
    const qsizetype common = std::min(oldSize, newSize);
    if (newSize == oldSize && sameIds(m_rows, 0, rows, 0, common)) {
        // The same items: only those replaced by an edit are painted again.
        const QList<ItemRef> old = std::exchange(m_rows, rows);
        for (qsizetype i = 0; i < newSize; ++i) {
            // The ids match, so a ref that differs means the item was replaced under the same id.
            if (old[i] != rows[i]) {
                emit dataChanged(rowIndex(static_cast<int>(i)), rowIndex(static_cast<int>(i)));
            }
        }
        return;
    }
    if (newSize > oldSize && sameIds(m_rows, 0, rows, 0, common)) {
        // A page appended (or the first items of an empty list).
        const QList<ItemRef> kept = m_rows;
        // Going from 50 to 100 items announces rows 50 to 99. A progress row that stays is pushed
        // from 50 to 100 by the same insertion.
        beginInsertRows({}, static_cast<int>(oldSize), static_cast<int>(newSize - 1));
        m_rows = rows;
        endInsertRows();
        // The new list replaced the old rows too, so a kept item that was edited meanwhile needs
        // its own repaint.
        for (qsizetype i = 0; i < oldSize; ++i) {
            if (kept[i] != rows[i]) {
                emit dataChanged(rowIndex(static_cast<int>(i)), rowIndex(static_cast<int>(i)));
            }
        }
        return;
    }
    // Compares the old list with the tail of the new one. Old b, c and new a, b, c give an offset
    // of 1, so row 0 alone is inserted.
    if (newSize > oldSize && sameIds(m_rows, 0, rows, newSize - oldSize, oldSize)) {
        // New items in front: a created item stands first.
        beginInsertRows({}, 0, static_cast<int>(newSize - oldSize - 1));
        m_rows = rows;
        endInsertRows();
        return;
    }
    if (newSize == oldSize - 1) {
        qsizetype gone = 0;
        // Finds the first row where the lists part. Old a, b, c and new a, c stop at 1; if the
        // last item went, the loop ends at newSize.
        while (gone < newSize && m_rows[gone]->id == rows[gone]->id) {
            ++gone;
        }
        // The old rows after the gap must equal the new rows from the gap on. In the example that
        // is old row 2 against new row 1.
        if (sameIds(m_rows, gone + 1, rows, gone, newSize - gone)) {
            beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
            m_rows.removeAt(gone);
            endRemoveRows();
            // The sizes are equal now and the ids match, so this second call ends in the first
            // case and goes no deeper.
            followRows(rows); // the items around it may have changed too
            return;
        }
    }
    // Anything else (a new filter or search): a new list.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

// The view is the delegate's parent and also the source of the font and focus used in painting.
StandaloneItemRowDelegate::StandaloneItemRowDelegate(QWidget* view, IconLookup icon)
    : QStyledItemDelegate(view), m_view(view), m_icon(std::move(icon)) {}

QSize StandaloneItemRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const bool progress = index.data(StandaloneItemListModel::ProgressRole).toBool();
    // No width of its own: the view stretches each row over its width, and a row never makes
    // the list scroll sideways.
    Q_UNUSED(option);
    return {0, progress ? kProgressHeight : kRowHeight};
}

void StandaloneItemRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const ColorScheme& scheme = currentScheme();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.data(StandaloneItemListModel::ProgressRole).toBool()) {
        // A quarter arc: the list paints it; the view turns it while a page loads.
        const QRect ring(option.rect.center().x() - 10, option.rect.top() + 16, 20, 20);
        p->setPen(QPen(scheme.primary, 2));
        // The ring is drawn one pixel inside its square so that the 2 px pen stays within 20 px.
        // Qt counts angles in sixteenths of a degree: it starts at the top, and the negative sweep
        // runs clockwise.
        p->drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
        p->restore();
        return;
    }
    const auto* model = qobject_cast<const StandaloneItemListModel*>(index.model());
    // The raw pointer below comes from this ref, which therefore has to stay in scope until
    // painting is done.
    const ItemRef held = model ? model->itemAt(index.row()) : ItemRef();
    const VaultItem* item = held.get();
    if (item == nullptr) {
        // Each early return restores the painter, which the view goes on using for the next row.
        p->restore();
        return;
    }
    const QRect tile = option.rect.adjusted(8, 2, -8, -2);
    const bool selected = index.data(StandaloneItemListModel::SelectedRole).toBool();
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered) {
        QPainterPath path;
        path.addRoundedRect(tile, 8, 8);
        p->fillPath(path,
                    selected ? withAlpha(scheme.primaryContainer, 190) : withAlpha(scheme.onSurface, 14));
    }
    paintRowFocusRing(p, option, m_view, tile, scheme.primary);
    // The added pixel makes up for QRect's rounded centre. In a row at y 0 the tile covers 2 to 57
    // with its centre at 29, so the avatar starts at 12 and has 10 px above and below.
    const QRect avatar(tile.left() + 8, tile.center().y() - kAvatarSize / 2 + 1, kAvatarSize, kAvatarSize);
    const QPixmap icon = m_icon ? m_icon(*item) : QPixmap();
    if (!icon.isNull()) {
        p->drawPixmap(avatar, icon);
    } else {
        QPainterPath square;
        square.addRoundedRect(avatar, 8, 8);
        p->fillPath(square, scheme.surfaceContainerHighest);
        paintGlyph(p, itemTypeIcon(item->type), avatar, 20, scheme.onSurfaceVariant);
    }
    // The right edge left for text. A tile ending at 300 gives 288; a star then takes 272 to 287,
    // and the text stops at 264.
    int right = tile.right() - 12;
    if (item->favorite) {
        const QRect star(right - 16, tile.center().y() - 8, 16, 16);
        paintGlyph(p, icons::star, star, 16, scheme.primary);
        right = star.left() - 8;
    }
    const QRect text(avatar.right() + 16, tile.top(), right - avatar.right() - 16, tile.height());
    QFont title = m_view->font();
    title.setWeight(QFont::Medium);
    const QFontMetrics tm(title);
    const QString user = item->login && item->login->username ? *item->login->username : QString();
    // Without a user name the title is centred in the full tile height; otherwise it becomes the
    // upper of two lines.
    QRect titleRect = text;
    if (!user.isEmpty()) {
        QFont small = m_view->font();
        small.setPixelSize(12);
        const QFontMetrics sm(small);
        // Both lines and the 2 px between them are centred as one block: heights of 16 and 14 make
        // 32, so the title starts about 16 px above the middle.
        const int block = tm.height() + 2 + sm.height();
        const int top = text.center().y() - block / 2 + 1;
        titleRect = QRect(text.left(), top, text.width(), tm.height());
        const QRect userRect(text.left(), top + tm.height() + 2, text.width(), sm.height());
        p->setFont(small);
        p->setPen(scheme.onSurfaceVariant);
        p->drawText(userRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    sm.elidedText(user, Qt::ElideRight, userRect.width()));
    }
    p->setFont(title);
    p->setPen(scheme.onSurface);
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                tm.elidedText(item->name, Qt::ElideRight, titleRect.width()));
    p->restore();
}

} // namespace kelvory
