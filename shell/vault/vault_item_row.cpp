/*
 * Draws the rows of the vault list and turns mouse and keyboard input on them into signals. The
 * delegate works out a row's geometry afresh in layoutFor() for painting, for tooltips and for
 * clicks, so what is drawn and what can be hit agree. The view remembers the pressed row, starts a
 * long-press timer, and on release or Enter goes through activate(), which tells header, action
 * and plain row apart. Which row is selected or ticked is read from the model's state, not from
 * Qt's selection, which is switched off.
 */
#include "shell/vault/vault_item_row.h"

#include "shell/vault/vault_style.h"

#include "kit/theme.h"
#include "kit/widgets/keyboard_regions.h"
#include "l10n/app_localizations.h"

#include "platform/display_host.h"
#include "session/auth/reprompt_controller.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

namespace kelvory {

// layoutFor() asks this before it makes room for the icon, so an action that is refused here is
// neither drawn nor clickable.
bool rowOffersOpenUrl(const VaultItemSummary& entry, bool selectionMode) {
    return !selectionMode && entry.type == CipherType::login && entry.firstUri && !entry.firstUri->isEmpty();
}

// A user name or a password alone is enough.
bool rowOffersQuickFill(const VaultItemSummary& entry, bool selectionMode) {
    return !selectionMode && entry.type == CipherType::login && (entry.hasPassword || entry.hasUsername);
}

namespace {

constexpr int kTileMargin = 6;   // between the list's edge and a tile
constexpr int kTilePadding = 10; // inside a tile
constexpr int kActionSize = 24;  // a 16 px icon with 4 px around it

// Null for an invalid index and for another model, a proxy included. Callers have to test it
// before they read a row.
const VaultItemListModel* listModel(const QModelIndex& index) {
    return qobject_cast<const VaultItemListModel*>(index.model());
}

// The glyph is a character of the icon font. The painter keeps this font and pen afterwards, so
// callers set their own before they draw text.
void drawGlyph(QPainter* p, IconGlyph glyph, const QRect& rect, int pixelSize, const QColor& color) {
    p->setFont(iconFont(pixelSize));
    p->setPen(color);
    p->drawText(rect, Qt::AlignCenter, glyph.text());
}

} // namespace

// A rectangle that is left at its default is invalid and contains no point. That is how a missing
// action is expressed, without a flag beside it.
struct VaultItemRowDelegate::Layout {
    QRect tile;
    QRect avatar;
    QRect text;
    QRect openUrl;
    QRect quickFill;
    std::vector<std::pair<IconGlyph, QRect>> badges;
};

VaultItemRowDelegate::VaultItemRowDelegate(QWidget* view) : QStyledItemDelegate(view), m_view(view) {}

QSize VaultItemRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = listModel(index);
    // Rows of any other model are measured as entries.
    const bool header = model && model->rowAt(index.row()).kind == VaultListRow::Kind::folderHeader;
    // No width of its own: the view stretches each row over its width and the row elides, so the
    // list never scrolls sideways (a width taken from the last layout was wider than the viewport
    // once the vertical scroll bar appeared).
    Q_UNUSED(option);
    return {0, header ? kHeaderHeight : entryHeight()};
}

VaultItemRowDelegate::Layout VaultItemRowDelegate::layoutFor(const QRect& rowRect,
                                                             const QModelIndex& index) const {
    Layout l;
    // The 2 px above and below leave a gap of 4 px between the tiles of neighbouring rows.
    l.tile = rowRect.adjusted(kTileMargin, 2, -kTileMargin, -2);
    const int avatar = (m_compact ? 14 : 18) * 2;
    // The + 1 makes up for QRect's inclusive edges. In a tile from y 0 to 51 the centre is 25, so
    // a 36 px avatar starts at 8 and ends at 43, with 8 px free on both sides.
    l.avatar = QRect(l.tile.left() + kTilePadding, l.tile.center().y() - avatar / 2 + 1, avatar, avatar);
    // The last free pixel, counted inclusively. Each item placed below moves it to the left.
    int right = l.tile.right() - kTilePadding;
    const auto* model = listModel(index);
    if (!model) {
        return l;
    }
    const VaultListRow& row = model->rowAt(index.row());
    if (row.kind != VaultListRow::Kind::entry) {
        return l;
    }
    const VaultItemSummary& e = *row.entry;
    const bool selectionMode = model->selectionMode();
    // The trailing row, laid out from its end: badges last to first, then the actions.
    auto place = [&](int width) {
        // With right at 300, a 14 px badge covers 287 to 300 and the next item ends at 284, which
        // leaves 2 px between them.
        const QRect r(right - width + 1, l.tile.center().y() - width / 2 + 1, width, width);
        right -= width + 2;
        return r;
    };
    if (isRepromptProtected(e.reprompt)) {
        // Placed from right to left but put in front each time, so the list reads as the badges do
        // on screen: organization, star, lock.
        l.badges.insert(l.badges.begin(), {icons::lockOutline, place(14)});
    }
    if (e.favorite) {
        l.badges.insert(l.badges.begin(), {icons::star, place(14)});
    }
    if (e.organizationId) {
        l.badges.insert(l.badges.begin(), {icons::business, place(12)});
        // A little more room between the badges and the actions.
        right -= 2;
    }
    if (rowOffersQuickFill(e, selectionMode)) {
        // Placed before the open action, so quick fill is the one on the right.
        l.quickFill = place(kActionSize);
    }
    if (rowOffersOpenUrl(e, selectionMode)) {
        l.openUrl = place(kActionSize);
    }
    const int textLeft = l.avatar.right() + 1 + 14;
    // Text takes what is left between avatar and trailing items, less 4 px. On a very narrow row
    // the items can reach past the text's start, and the width is held at 0.
    l.text = QRect(textLeft, l.tile.top(), std::max(0, right - textLeft - 4), l.tile.height());
    return l;
}

// pos must be in the same coordinates as rowRect, which for both the tooltip and the mouse are
// those of the viewport. Headers give none, since their layout stops before the actions.
RowAction VaultItemRowDelegate::actionAt(const QRect& rowRect, const QModelIndex& index,
                                         const QPoint& pos) const {
    const Layout l = layoutFor(rowRect, index);
    if (l.openUrl.contains(pos)) {
        return RowAction::openUrl;
    }
    if (l.quickFill.contains(pos)) {
        return RowAction::quickFill;
    }
    return RowAction::none;
}

void VaultItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* model = listModel(index);
    // rowAt() doesn't check its argument, so a row past the end has to be stopped here.
    if (!model || index.row() >= model->rowCount()) {
        return;
    }
    const VaultListRow& row = model->rowAt(index.row());
    // The helpers below change font, pen and brush freely and rely on the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (row.kind == VaultListRow::Kind::folderHeader) {
        paintHeader(painter, option.rect, row);
    } else {
        const bool selectionMode = model->selectionMode();
        const auto* s = model->state();
        // Selected needs selection mode off and checked needs it on, so a row is at most one of
        // the two.
        const bool selected = s && !selectionMode && s->selectedItemId == row.entry->id;
        const bool checked = s && selectionMode && s->selectedIds.contains(row.entry->id);
        paintEntry(painter, option, index, row, selected, checked, selectionMode);
    }
    painter->restore();
}

void VaultItemRowDelegate::paintHeader(QPainter* p, const QRect& rect, const VaultListRow& row) const {
    const ColorScheme& scheme = currentScheme();
    const auto l = AppLocalizations::of(m_view);
    // More space above than below ties the header to the group that follows it.
    const QRect inner = rect.adjusted(12, 12, -12, -4);
    const QRect icon(inner.left(), inner.top(), 14, inner.height());
    drawGlyph(p, row.folder ? icons::folder : icons::folderOff, icon, 14, scheme.primary);
    QFont font = m_view->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    p->setFont(font);
    p->setPen(scheme.primary);
    // An unknown folder and no folder at all look the same: both get this name and the crossed-out
    // icon.
    const QString name = row.folder ? row.folder->name : l->noFolder();
    const int arrow = 14;
    const QFontMetrics fm(font);
    // Takes off the icon, its gap, the arrow and 16 px for the line with its margins. In 300 px
    // the name gets 250: it ends at 269, counted from the left edge, and the line still runs from
    // 277 to 281.
    const int nameSpace = std::max(0, inner.width() - 14 - 6 - arrow - 16);
    const QString shown = fm.elidedText(name, Qt::ElideRight, nameSpace);
    const QRect nameRect(icon.right() + 1 + 6, inner.top(), fm.horizontalAdvance(shown), inner.height());
    p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    const int lineLeft = nameRect.right() + 8;
    const int lineRight = inner.right() - arrow - 4;
    // When the row is too narrow for these parts, the line is left out instead of being drawn
    // backwards.
    if (lineRight > lineLeft) {
        p->setPen(QPen(withAlpha(scheme.primary, 60), 1));
        const int y = inner.center().y() + 1;
        p->drawLine(lineLeft, y, lineRight, y);
    }
    drawGlyph(p, vaultIcons::forwardSmall,
              QRect(inner.right() - arrow + 1, inner.top(), arrow, inner.height()), 12, scheme.primary);
}

void VaultItemRowDelegate::paintEntry(QPainter* p, const QStyleOptionViewItem& option,
                                      const QModelIndex& index, const VaultListRow& row, bool selected,
                                      bool checked, bool selectionMode) const {
    const ColorScheme& scheme = currentScheme();
    const VaultItemSummary& e = *row.entry;
    const Layout l = layoutFor(option.rect, index);
    const bool hovered = option.state & QStyle::State_MouseOver;
    // Selected or ticked wins over hovered, so moving the mouse over such a row doesn't lighten
    // it.
    if (selected || checked || hovered) {
        QPainterPath path;
        path.addRoundedRect(l.tile, 8, 8);
        p->fillPath(path, selected || checked ? withAlpha(scheme.primaryContainer, 190)
                                              : withAlpha(scheme.onSurface, 14));
    }
    // Comes after the fill, which would otherwise cover the ring.
    paintRowFocusRing(p, option, m_view, l.tile, scheme.primary);
    const int iconSize = m_compact ? 14 : 18;
    const QColor typeColor = itemTypeColor(e.type, scheme);
    if (selectionMode) {
        drawGlyph(p, checked ? icons::checkBox : icons::checkBoxBlank, l.avatar, 22,
                  checked ? scheme.primary : scheme.onSurfaceVariant);
    } else {
        // m_icon is optional and may return a null pixmap; in both cases the type's own glyph on a
        // tinted disc is drawn. In selection mode it isn't asked at all, as the check box takes
        // the avatar's place.
        const QPixmap site = m_icon && e.type == CipherType::login && e.firstUri && !e.firstUri->isEmpty()
                                 ? m_icon(e, l.avatar.width())
                                 : QPixmap();
        if (!site.isNull()) {
            p->drawPixmap(l.avatar, site);
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(withAlpha(typeColor, 30));
            p->drawEllipse(l.avatar);
            drawGlyph(p, itemTypeIcon(e.type), l.avatar, iconSize, typeColor);
        }
    }
    QFont title = m_view->font();
    if (m_compact) {
        title.setPixelSize(13);
    }
    title.setWeight(QFont::Medium);
    // Compact rows and entries without an address have one line, and the title is then centred in
    // the full height.
    const bool subtitle = !m_compact && e.type == CipherType::login && e.firstUri && !e.firstUri->isEmpty();
    const QFontMetrics tm(title);
    QRect titleRect = l.text;
    if (subtitle) {
        QFont small = m_view->font();
        small.setPixelSize(12);
        const QFontMetrics sm(small);
        const int block = tm.height() + 2 + sm.height();
        // Centres both lines as one block. With line heights of 20 and 16 px the block is 38, so
        // in a tile from y 0 to 51 the title starts at 7 and the address at 29, and 7 px stay free
        // at each end.
        const int top = l.text.center().y() - block / 2 + 1;
        titleRect = QRect(l.text.left(), top, l.text.width(), tm.height());
        const QRect uriRect(l.text.left(), top + tm.height() + 2, l.text.width(), sm.height());
        p->setFont(small);
        p->setPen(scheme.onSurfaceVariant);
        p->drawText(uriRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    sm.elidedText(displayUri(*e.firstUri), Qt::ElideRight, uriRect.width()));
    }
    // Set only now because the address line has just used the painter with its smaller font.
    p->setFont(title);
    p->setPen(scheme.onSurface);
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                tm.elidedText(e.name, Qt::ElideRight, titleRect.width()));
    if (l.openUrl.isValid()) {
        drawGlyph(p, icons::language, l.openUrl, 16, scheme.onSurfaceVariant);
    }
    if (l.quickFill.isValid()) {
        drawGlyph(p, icons::input, l.quickFill, 16, scheme.onSurfaceVariant);
    }
    for (const auto& [glyph, rect] : l.badges) {
        const QColor color = glyph == icons::star ? QColor(0xff, 0xb3, 0x00) // Material amber 600
                                                  : scheme.onSurfaceVariant;
        // The badge's width doubles as the glyph's pixel size, so layoutFor() alone decides how
        // large a badge is.
        drawGlyph(p, glyph, rect, rect.width(), color);
    }
}

bool VaultItemRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip) {
        // Asks the same hit test as a click, so the tip names the action that a click at this
        // point would run.
        const RowAction action = actionAt(option.rect, index, event->pos());
        if (action != RowAction::none) {
            const auto l = AppLocalizations::of(view);
            QToolTip::showText(event->globalPos(),
                               action == RowAction::openUrl ? l->openUrl() : l->quickFill(), view);
            return true;
        }
        // Elsewhere on the row a tip left over from an action is taken down. Returning true keeps
        // the base class from showing one of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

VaultItemListView::VaultItemListView(QWidget* parent)
    : QListView(parent), m_delegate(new VaultItemRowDelegate(this)), m_longPress(new QTimer(this)) {
    setItemDelegate(m_delegate);
    setMouseTracking(true);
    // Qt's selection would be a second record beside the state's selected and ticked ids. The
    // current index still works and carries the keyboard position.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Long lists are laid out 200 rows at a time with the event loop running in between, so the
    // window stays responsive.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setViewportMargins(0, 4, 0, 4);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        // m_pressed is a persistent index and turns invalid if its row is removed while the button
        // is down; the long press then comes to nothing.
        if (m_pressed.isValid()) {
            m_longPressFired = true;
            emit rowLongPressed(m_pressed);
        }
    });
}

void VaultItemListView::mousePressEvent(QMouseEvent* event) {
    // Cleared at each press, so a long press swallows its own release and not the next tap.
    m_longPressFired = false;
    m_pressed = indexAt(event->position().toPoint());
    m_pressPos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_pressed.isValid()) {
        // Moves the keyboard position too, so the arrow keys go on from the row that was clicked.
        setCurrentIndex(m_pressed);
        const auto* model = qobject_cast<const VaultItemListModel*>(this->model());
        const bool entry = model && model->rowAt(m_pressed.row()).kind == VaultListRow::Kind::entry;
        const bool onAction =
            m_delegate->actionAt(visualRect(m_pressed), m_pressed, m_pressPos) != RowAction::none;
        // Headers and action icons have no long press. On them a slow click still counts as a
        // plain one at release.
        if (entry && !onAction) {
            m_longPress->start();
        }
    }
    // The base class is not called, so its own press handling, with selection and dragging,
    // doesn't run beside this one.
    event->accept();
}

void VaultItemListView::mouseMoveEvent(QMouseEvent* event) {
    // A small tremble is allowed: 4 px across and 4 down keep the timer, 5 and 4 stop it. Stopping
    // it doesn't cancel the tap, which depends on where the button is released.
    if (m_longPress->isActive() && (event->position().toPoint() - m_pressPos).manhattanLength() > 8) {
        m_longPress->stop();
    }
    QListView::mouseMoveEvent(event);
}

void VaultItemListView::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPending = m_longPress->isActive();
    m_longPress->stop();
    const QModelIndex at = indexAt(event->position().toPoint());
    // Press and release must meet the same row, and the long press must not have fired. If the
    // list shifts under the pointer in between, another row is found here and nothing is
    // activated.
    if (event->button() == Qt::LeftButton && !m_longPressFired && at.isValid() && at == m_pressed) {
        Q_UNUSED(wasPending);
        // The release point, not the press point, decides whether an action icon was meant.
        activate(at, event->position().toPoint());
    }
    m_pressed = QPersistentModelIndex();
    event->accept();
}

// Qt sends this event in place of the second press. Without it the release that follows would find
// no pressed row.
void VaultItemListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click is one more tap, never a separate gesture.
    mousePressEvent(event);
}

void VaultItemListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        // A key has no position, and this point lies outside the viewport, so Enter opens the row
        // itself and not one of its actions.
        activate(currentIndex(), QPoint(-1, -1));
        return;
    }
    const auto* model = qobject_cast<const VaultItemListModel*>(this->model());
    // In selection mode a key only moves the current row: Enter ticks it, as a tap does.
    if (model && !model->selectionMode()) {
        // Three answers for the shared key handling: how the list moves by itself, whether a row
        // can be opened, and whether nothing is open yet. A header answers false and sends no
        // signal; a missing state counts as nothing open.
        const ListKeys keys{.base = [this](QKeyEvent* e) { QListView::keyPressEvent(e); },
                            .open =
                                [this, model](const QModelIndex& index) {
                                    if (model->rowAt(index.row()).kind != VaultListRow::Kind::entry) {
                                        return false;
                                    }
                                    emit rowReached(index);
                                    return true;
                                },
                            .nothingOpen =
                                [model] {
                                    const auto* s = model->state();
                                    return s == nullptr || !s->selectedItemId;
                                }};
        if (handleListKey(this, event, keys)) {
            return;
        }
    }
    QListView::keyPressEvent(event);
}

// The one way in for clicks and Enter, so both treat a row alike. Headers are dealt with first,
// then the action icons, and what remains is a tap on the entry. Each call sends at most one
// signal.
void VaultItemListView::activate(const QModelIndex& index, const QPoint& pos) {
    const auto* model = qobject_cast<const VaultItemListModel*>(this->model());
    if (!model) {
        return;
    }
    if (model->rowAt(index.row()).kind == VaultListRow::Kind::folderHeader) {
        emit headerTapped(index);
        return;
    }
    const RowAction action = m_delegate->actionAt(visualRect(index), index, pos);
    if (action != RowAction::none) {
        emit actionTriggered(index, action);
        return;
    }
    emit rowTapped(index);
}

} // namespace kelvory
