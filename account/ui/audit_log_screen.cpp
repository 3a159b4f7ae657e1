/*
 * Shows the account's audit log one page at a time, with a filter by action. Clicks on refresh,
 * paging and the filter start tasks on the notifier and touch no widget themselves; when it emits
 * changed, render() reads its state and picks the loading, error or list page. For the list it
 * hands the page's events to the model, which turns them into localized strings by role, and the
 * delegate draws those as cards. The delegate's sizeHint() and paint() share the same constants
 * and line heights, so a layout change has to be made in both.
 */
#include "account/ui/audit_log_screen.h"
#include "account/ui/audit_event_delegate.h"
#include "account/ui/audit_event_model.h"

#include "account/ui/account_widgets.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "kit/widgets/screen_background.h"
#include "l10n/app_localizations.h"

#include "platform/run_for.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

namespace glyph {
constexpr IconGlyph login{0xea77};
constexpr IconGlyph personAddAlt1{0xef65};
constexpr IconGlyph addCircleOutline{0xe148};
constexpr IconGlyph historyToggleOff{0xf17d};
constexpr IconGlyph send{0xe163};
constexpr IconGlyph receiptLong{0xef6e};
constexpr IconGlyph filterList{0xe152};
constexpr IconGlyph chevronLeft{0xe5cb};
} // namespace glyph

constexpr int kCardMargin = 4;
constexpr int kPadding = 12;
constexpr int kCircle = 36;

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

// Compares whole types, so an action without an entry shows as its raw type instead of a blank.
QString auditActionLabel(const AppLocalizations& l, const QString& action) {
    using Label = QString (AppLocalizations::*)() const;
    // Member pointers rather than strings: the static table is built once, while the text is
    // looked up in the localizer of each call, so a language change takes effect.
    static const std::pair<const char*, Label> labels[] = {
        {"auth.login", &AppLocalizations::eventSignIn},
        {"auth.logout", &AppLocalizations::eventSignOut},
        {"auth.register", &AppLocalizations::eventAccountCreated},
        {"vault.sync", &AppLocalizations::eventVaultSync},
        {"vault.cipher.create", &AppLocalizations::eventItemCreated},
        {"vault.cipher.update", &AppLocalizations::eventItemUpdated},
        {"vault.cipher.delete", &AppLocalizations::eventItemDeleted},
        {"vault.cipher.softdelete", &AppLocalizations::eventItemMovedToTrash},
        {"vault.cipher.restore", &AppLocalizations::eventItemRestored},
        {"vault.cipher.restore_snapshot", &AppLocalizations::eventSnapshotRestored},
        {"vault.cipher.bulk_softdelete", &AppLocalizations::eventItemsTrashedBulk},
        {"vault.cipher.bulk_delete", &AppLocalizations::eventItemsDeletedBulk},
        {"vault.folder.create", &AppLocalizations::eventFolderCreated},
        {"vault.folder.delete", &AppLocalizations::eventFolderDeleted},
        {"vault.collection.delete", &AppLocalizations::eventCollectionDeleted},
        {"send.create", &AppLocalizations::eventSendCreated},
        {"send.delete", &AppLocalizations::eventSendDeleted},
    };
    for (const auto& [type, label] : labels) {
        if (action == QLatin1String(type)) {
            return (l.*label)();
        }
    }
    return action;
}

AuditActionStyle auditActionStyle(const QString& action) {
    struct Rule {
        bool prefix; // else: contains
        const char* text;
        IconGlyph icon;
        const QColor* color;
    };
    // Order matters: ".bulk_delete" before ".delete", ".restore_snapshot" before ".restore",
    // and the type prefixes before the generic parts, so "send.create" takes the create style.
    static const Rule rules[] = {
        {true, "auth.login", glyph::login, &accountColors::green},
        {true, "auth.logout", icons::logout, &accountColors::grey},
        {true, "auth.register", glyph::personAddAlt1, &accountColors::teal},
        {true, "vault.sync", icons::sync, &accountColors::blue},
        {false, ".create", glyph::addCircleOutline, &accountColors::green},
        {false, ".update", icons::edit, &accountColors::amber},
        {false, ".bulk_delete", icons::deleteForever, &accountColors::red},
        {false, ".delete", icons::deleteOutline, &accountColors::red},
        {false, ".softdelete", icons::deleteSweep, &accountColors::orange},
        {false, ".restore_snapshot", glyph::historyToggleOff, &accountColors::purple},
        {false, ".restore", icons::restore, &accountColors::purple},
        {true, "send.", glyph::send, &accountColors::indigo},
    };
    // The first matching rule wins. "vault.folder.create" passes the four prefixes above and
    // matches ".create". "vault.cipher.softdelete" does not match ".delete", as its last dot is
    // followed by "soft", and goes on to ".softdelete".
    for (const Rule& r : rules) {
        const QLatin1String text(r.text);
        if (r.prefix ? action.startsWith(text) : action.contains(text)) {
            return {r.icon, *r.color};
        }
    }
    // No color of its own: paint() then uses the scheme's primary color.
    return {glyph::receiptLong, std::nullopt};
}

// Date in the locale's order, time in a fixed 24-hour form with seconds. With the pattern M/d/yy,
// 9 March 2025 at five past two in the afternoon gives 3/9/2025 14:05:00.
QString auditTimestampText(const DateTime& time, const QString& localeName) {
    const QLocale locale(localeName);
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // The numeric date in full: a short format's two-digit year becomes four digits.
    if (!pattern.contains(QLatin1String("yyyy"))) {
        // Done only without yyyy: replace() would turn each yy of a four-letter year into yyyy and
        // leave eight letters.
        pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    }
    const QDateTime local = time.toLocal().toQDateTime().toLocalTime();
    return locale.toString(local.date(), pattern) + QLatin1Char(' ') +
           local.toString(QStringLiteral("HH:mm:ss"));
}

// Resets the whole model, so the view drops its rows and asks again. The localizer is replaced
// with the events; holding a shared pointer to it lets data() word rows later, whenever the view
// asks.
void AuditEventModel::setEvents(QList<AuditEvent> events, std::shared_ptr<const AppLocalizations> l10n) {
    beginResetModel();
    m_events = std::move(events);
    m_l10n = std::move(l10n);
    endResetModel();
}

int AuditEventModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_events.size());
}

QVariant AuditEventModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_events.size() || !m_l10n) {
        return {};
    }
    const AuditEvent& e = m_events.at(index.row());
    switch (role) {
    case actionRole:
        return e.action;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case titleRole:
        return auditActionLabel(*m_l10n, e.action);
    case timeRole:
        return auditTimestampText(e.timestamp, m_l10n->localeName());
    case targetRole:
        // A missing and an empty target both give an empty string, which tells the delegate to
        // leave the line out.
        return e.targetId && !e.targetId->isEmpty() ? m_l10n->eventTargetLabel(*e.targetId) : QString();
    case detailRole:
        return e.detail.value_or(QString());
    default:
        return {};
    }
}

QSize AuditEventDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics small(sized(option.font, 12));
    const QFontMetrics title(sized(option.font, 14, QFont::DemiBold));
    // Two paddings, the title, a gap of 2 and the time line. With a title line of 17 and small
    // lines of 14 this is 24 + 17 + 2 + 14 = 57; the circle needs 36 + 24 = 60, so the card is 60
    // and the row 68 with its margins. A target adds 14 and a detail 28, giving 99 and a row of
    // 107.
    int height = kPadding * 2 + title.height() + 2 + small.height();
    if (!index.data(AuditEventModel::targetRole).toString().isEmpty()) {
        height += small.height();
    }
    if (!index.data(AuditEventModel::detailRole).toString().isEmpty()) {
        // Two lines are reserved however short the detail is, since paint() gives it two as well.
        height += small.height() * 2;
    }
    // No width of its own: the view stretches each card over its width, so it never scrolls sideways.
    return {0, std::max(height, kCircle + 2 * kPadding) + 2 * kCardMargin};
}

void AuditEventDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const ColorScheme& s = currentScheme();
    const QString action = index.data(AuditEventModel::actionRole).toString();
    const AuditActionStyle style = auditActionStyle(action);
    const QColor color = style.color.value_or(s.primary);
    // Paired with restore() at the end: the view paints its other rows with the same painter, and
    // a leftover pen, brush or font would leak into them.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(kCardMargin, kCardMargin, -kCardMargin, -kCardMargin);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 12, 12);
    painter->fillPath(cardPath, s.surfaceContainerLow);
    painter->setPen(s.outlineVariant);
    painter->drawPath(cardPath);

    const QRect circle(card.left() + kPadding, card.top() + kPadding, kCircle, kCircle);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(color, 38));
    painter->drawEllipse(circle);
    // An inset of 8 on each side leaves 36 - 16 = 20, the size asked of the icon; changing the
    // circle means changing the inset too.
    painter->drawPixmap(circle.adjusted(8, 8, -8, -8), glyphIcon(style.icon, color, 20).pixmap(20, 20));

    // The raw type in its box at the end.
    const QFont mono = fixedPitchFont(11);
    const QFontMetrics monoMetrics(mono);
    // Capped at a third of the card so a long type leaves room for the title. A type 100 wide on a
    // card of 300 wants 116, gets 100, and is cut to the 88 left inside the 6 pixel insets.
    const int boxWidth = std::min(monoMetrics.horizontalAdvance(action) + 16, card.width() / 3);
    const QRect box(card.right() - kPadding - boxWidth, card.top() + kPadding, boxWidth,
                    monoMetrics.height() + 6);
    if (!action.isEmpty()) {
        QPainterPath boxPath;
        boxPath.addRoundedRect(box, 4, 4);
        painter->fillPath(boxPath, s.surfaceContainerHighest);
        painter->setFont(mono);
        painter->setPen(s.onSurfaceVariant);
        painter->drawText(box.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          monoMetrics.elidedText(action, Qt::ElideRight, box.width() - 12));
    }

    const int left = circle.right() + 16;
    // The title stops 8 before the type box, or at the card's padding when there is no type and so
    // no box.
    const int right = (action.isEmpty() ? card.right() - kPadding : box.left() - 8);
    int y = card.top() + kPadding;
    const QFont titleFont = sized(option.font, 14, QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(s.onSurface);
    painter->drawText(QRect(left, y, right - left, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(AuditEventModel::titleRole).toString(),
                                              Qt::ElideRight, right - left));
    y += titleMetrics.height() + 2;
    const QFont smallFont = sized(option.font, 12);
    const QFontMetrics small(smallFont);
    painter->setFont(smallFont);
    painter->setPen(s.onSurfaceVariant);
    const int textRight = card.right() - kPadding;
    // Draws one text and moves y down by the height reserved for it, whether or not the text fills
    // it, which keeps the lines in step with sizeHint().
    const auto line = [&](const QString& text, int lines) {
        const QRect r(left, y, textRight - left, small.height() * lines);
        if (lines == 1) {
            painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                              small.elidedText(text, Qt::ElideRight, r.width()));
        } else {
            // Two lines at most: the text is cut to what two lines hold, then wrapped.
            const QString cut =
                small.elidedText(text, Qt::ElideRight, 2 * r.width() - 6 * small.averageCharWidth());
            // Word wrap can leave a gap at the end of the first line, so the cut holds back six
            // average characters: at a width of 200 and 6 per character, 400 - 36 = 364.
            painter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, cut);
        }
        y += r.height();
    };
    line(index.data(AuditEventModel::timeRole).toString(), 1);
    if (const QString target = index.data(AuditEventModel::targetRole).toString(); !target.isEmpty()) {
        line(target, 1);
    }
    if (const QString detail = index.data(AuditEventModel::detailRole).toString(); !detail.isEmpty()) {
        line(detail, 2);
    }
    painter->restore();
}

AuditLogScreen::AuditLogScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_notifier(container.read(auditLogProvider)) {
    setObjectName(QStringLiteral("AuditLogScreen"));
    m_appBar = makeAccountAppBar(this);
    m_refresh = m_appBar->addAction(icons::refresh, "refreshAuditButton");
    // Neither callback has work to do: what a task changes reaches the screen through the
    // notifier's changed signal and render().
    const auto run = [this](QCoro::Task<> task) {
        runFor(
            this, std::move(task), [] {}, [](const Failure&) {});
    };
    connect(m_refresh, &QToolButton::clicked, this, [this, run] { run(m_notifier->refresh()); });

    m_body = new QStackedWidget;
    m_body->setObjectName(QStringLiteral("auditBody"));
    m_loading = new QWidget(m_body);
    m_loading->setObjectName(QStringLiteral("auditLoading"));
    auto* loadingRow = new QVBoxLayout(m_loading);
    loadingRow->addWidget(new ProgressRing(36, m_loading), 0, Qt::AlignCenter);
    m_body->addWidget(m_loading);
    m_error = plainLabel(m_body, "auditError", roles::kError);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setContentsMargins(24, 24, 24, 24);
    m_body->addWidget(m_error);

    m_listPage = new QWidget(m_body);
    auto* column = new QVBoxLayout(m_listPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(16, 12, 16, 8);
    filterRow->setSpacing(8);
    auto* filterIcon = new ThemedIconLabel(m_listPage);
    filterIcon->setIcon(themedIcon(glyph::filterList, &ColorScheme::onSurfaceVariant, 20), 20);
    filterRow->addWidget(filterIcon);
    m_filter = new QComboBox(m_listPage);
    m_filter->setObjectName(QStringLiteral("auditFilter"));
    // Sizes the box for 12 characters instead of its longest entry, so a long action label does
    // not force the screen wider; the row's stretch still lets it grow.
    m_filter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_filter->setMinimumContentsLength(12);
    filterRow->addWidget(m_filter, 1);
    column->addLayout(filterRow);

    // The empty message takes the place of the list alone, so the filter above stays in reach when
    // it matches nothing.
    m_listOrEmpty = new QStackedWidget(m_listPage);
    m_list = new QListView(m_listOrEmpty);
    m_list->setObjectName(QStringLiteral("auditList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Card heights differ with target and detail, so the view must ask for each row's size.
    m_list->setUniformItemSizes(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setContentsMargins(12, 0, 12, 0);
    m_model = new AuditEventModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AuditEventDelegate(m_list));
    m_listOrEmpty->addWidget(m_list);
    m_empty = plainLabel(m_listOrEmpty, "auditEmpty", roles::kMuted);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_listOrEmpty->addWidget(m_empty);
    column->addWidget(m_listOrEmpty, 1);

    auto* pagination = new QFrame(m_listPage);
    pagination->setObjectName(QStringLiteral("auditPagination"));
    setRole(pagination, roles::kTopDivider);
    auto* pageRow = new QHBoxLayout(pagination);
    pageRow->setContentsMargins(16, 8, 8, 8);
    m_position = plainLabel(pagination, "auditPagePosition");
    m_position->setWordWrap(false);
    pageRow->addWidget(m_position);
    pageRow->addStretch(1);
    m_previous =
        iconButton(pagination, "previousPageButton", glyph::chevronLeft, currentScheme().onSurface, 24);
    m_next = iconButton(pagination, "nextPageButton", icons::chevronRight, currentScheme().onSurface, 24);
    // Replaces the icon made from the color read just now by one that names the scheme's color,
    // not its present value.
    m_previous->setIcon(themedIcon(glyph::chevronLeft, &ColorScheme::onSurface, 24));
    m_next->setIcon(themedIcon(icons::chevronRight, &ColorScheme::onSurface, 24));
    pageRow->addWidget(m_previous);
    pageRow->addWidget(m_next);
    column->addWidget(pagination);
    m_body->addWidget(m_listPage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addWidget(new ScreenBackground(m_body, this), 1);

    connect(m_previous, &QToolButton::clicked, this, [this, run] { run(m_notifier->previousPage()); });
    connect(m_next, &QToolButton::clicked, this, [this, run] { run(m_notifier->nextPage()); });
    // activated fires for a user's choice only, not for setCurrentIndex(), so render() can set the
    // filter without starting another request.
    connect(m_filter, &QComboBox::activated, this, [this, run](int i) {
        const QString value = m_filter->itemData(i).toString();
        run(m_notifier->setActionFilter(value.isEmpty() ? std::nullopt : std::optional<QString>(value)));
    });
    connect(m_notifier.get(), &AuditLogNotifier::changed, this, &AuditLogScreen::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_appBar->setTitle(l.auditLog());
        m_refresh->setToolTip(l.refresh());
        m_refresh->setAccessibleName(l.refresh());
        m_previous->setToolTip(l.previousPage());
        m_previous->setAccessibleName(l.previousPage());
        m_next->setToolTip(l.nextPage());
        m_next->setAccessibleName(l.nextPage());
        m_filter->setAccessibleName(l.filterByAction());
        m_filter->setToolTip(l.filterByAction());
        m_empty->setText(l.noAuditLogEntries());
        // Refilling clears the selection, so render() has to come after it to select the page's
        // action again.
        fillFilter();
        render();
    });
}

// Each entry shows a localized label, while the raw type travels as its data, the form that
// setActionFilter() is given and that findData() looks up.
void AuditLogScreen::fillFilter() {
    const auto l = AppLocalizations::of(this);
    m_filter->clear();
    // Has to stay first: render() falls back to index 0 when the page has no action.
    m_filter->addItem(l->allActions(), QString());
    for (const QString& action : knownAuditActions()) {
        m_filter->addItem(auditActionLabel(*l, action), action);
    }
}

void AuditLogScreen::render() {
    const auto l = AppLocalizations::of(this);
    const AuditLogState& state = m_notifier->state();
    // Loading comes first, so an error or page still held in the state is not shown while a
    // request runs.
    if (state.loading) {
        m_body->setCurrentWidget(m_loading);
        return;
    }
    if (state.error) {
        m_error->setText(l->auditLogLoadFailedWithError(state.error->detail.isEmpty() ? state.error->code
                                                                                      : state.error->detail));
        m_body->setCurrentWidget(m_error);
        return;
    }
    const AuditLogPage page = state.page.value_or(AuditLogPage{});
    m_body->setCurrentWidget(m_listPage);
    // findData() gives -1 for an action that is not listed, and the next line turns this into
    // entry 0.
    const int selected = page.action ? m_filter->findData(*page.action) : 0;
    m_filter->setCurrentIndex(selected < 0 ? 0 : selected);
    // The localizer goes along with the events, so a language change, which also runs render(),
    // rewrites the labels and times in the rows.
    m_model->setEvents(page.items, l);
    m_listOrEmpty->setCurrentWidget(page.items.isEmpty() ? static_cast<QWidget*>(m_empty) : m_list);
    m_position->setText(l->auditPageSummary(page.page, auditPageCount(page), page.totalCount));
    m_previous->setEnabled(page.page >= 2);
    m_next->setEnabled(auditHasNextPage(page));
}

} // namespace kelvory
