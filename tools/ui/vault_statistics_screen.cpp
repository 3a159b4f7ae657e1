/*
 * Turns the counts of a VaultStatistics into a column of cards and swaps that column into the page
 * whenever the numbers or the texts change. The constructor hooks render() to the notifier's
 * changed signal and to the text binding; render() drops the old report, then shows either the
 * empty view or a new page from buildPage(). The free helpers build one tile, row or card each
 * from plain values and keep no link to the statistics. Nothing in a built page is updated in
 * place, so a new figure only has to be added in buildPage().
 */
#include "tools/ui/vault_statistics_screen.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/flow_layout.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "tools/ui/health_widgets.h"
#include "tools/ui/paint_color.h"
#include "tools/vault_statistics_notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

// A horizontal bar with round ends, filled to a share in a colour over the track colour.
class ShareBar final : public QWidget {
public:
    // Clamping keeps the fill inside the track when a caller's count exceeds its total: 12 of 10
    // gives 1.2 and is held as 1.0.
    ShareBar(double share, PaintColor color, int height, QWidget* parent)
        : QWidget(parent), m_share(std::clamp(share, 0.0, 1.0)), m_color(color) {
        setObjectName(QStringLiteral("shareBar"));
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(40);
    }
    // The share after clamping, which can differ from the value passed in.
    double share() const { return m_share; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Half the height as the corner radius makes the ends full semicircles: a bar 10 high gets
        // a radius of 5.
        const qreal r = height() / 2.0;
        p.setBrush(currentScheme().surfaceContainerHighest);
        p.drawRoundedRect(QRectF(rect()), r, r);
        // A zero share paints the track alone; without this test the minimum width below would
        // draw a dot for a count of nothing.
        if (m_share > 0) {
            // The colour is asked for at paint time, like the track's from currentScheme(), so a
            // repaint takes up the colours in force by then.
            p.setBrush(m_color.now());
            // Never narrower than its own round ends, so a small share still shows.
            const qreal w = std::max<qreal>(height(), width() * m_share);
            // On a bar 200 wide and 10 high, a share of 0.02 would be 4 pixels and is drawn as 10,
            // while 0.25 is drawn as its true 50.
            p.drawRoundedRect(QRectF(0, 0, w, height()), r, r);
        }
    }

private:
    double m_share;
    PaintColor m_color;
};

// The base of the labels on this page. Folder and tag names are the user's own text, so the format
// is fixed to plain: left to detect it, QLabel would render a name such as "<b>Work</b>" as
// markup. The role goes in as a property for the style sheet to match, set here before the label
// is first shown, since Qt does not re-evaluate property selectors by itself later on.
QLabel* text(const QString& value, QWidget* parent, const char* name, const char* role = nullptr) {
    auto* label = new QLabel(value, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    if (role) {
        label->setProperty(roles::kProperty, QString::fromLatin1(role));
    }
    return label;
}

// A text cut with an ellipsis to a fixed box.
QLabel* boxed(const QString& value, int width, QWidget* parent, const char* name) {
    // Starts empty because the cut has to be measured with the metrics of the label's own font,
    // which exist only once the label does.
    QLabel* label = text(QString(), parent, name);
    label->setFixedWidth(width);
    label->setText(label->fontMetrics().elidedText(value, Qt::ElideRight, width));
    // The label itself holds only the cut text, so the full value is kept for the pointer here and
    // for screen readers below.
    label->setToolTip(value);
    label->setAccessibleName(value);
    return label;
}

// One figure over its caption, under an icon in the same tone. The parent may be null when the
// tile goes straight into tileRow(), which adopts it.
QWidget* statTile(const QString& value, const QString& label, const char* tone, IconGlyph icon,
                  const char* name, QWidget* parent) {
    auto* tile = new QFrame(parent);
    tile->setObjectName(QString::fromLatin1(name));
    tile->setAttribute(Qt::WA_StyledBackground);
    setRole(tile, roles::kStatTile);
    setTone(tile, tone);
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(4);
    column->addWidget(makeTonedIcon(icon, 22, tile, tone), 0, Qt::AlignHCenter);
    QLabel* v = text(value, tile, "statValue", roles::kTonedText);
    QFont f = v->font();
    f.setPixelSize(22);
    f.setWeight(QFont::Bold);
    v->setFont(f);
    // After the font: a font set on a widget the style sheet has polished goes at its next polish.
    setTone(v, tone);
    column->addWidget(v, 0, Qt::AlignHCenter);
    QLabel* l = text(label, tile, "statLabel", roles::kMuted);
    QFont small = l->font();
    small.setPixelSize(12);
    l->setFont(small);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    // Room for two lines of caption and 2 spare pixels: at a line spacing of 15 that is 32. A
    // longer translation is clipped there instead of making its tile, and with it the whole row,
    // taller.
    l->setMaximumHeight(QFontMetrics(small).lineSpacing() * 2 + 2);
    column->addWidget(l);
    return tile;
}

// Takes ownership of the tiles, which callers create without a parent, and gives each the same
// stretch so that they share the width evenly.
QWidget* tileRow(std::initializer_list<QWidget*> tiles, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* t : tiles) {
        t->setParent(row);
        layout->addWidget(t, 1);
    }
    return row;
}

// One type's part of the whole. The icon, label and figure columns have the same fixed widths in
// each row, so the bars start and end at the same places and their lengths can be compared down
// the card.
QWidget* shareBarRow(IconGlyph icon, const QString& label, qint64 count, qint64 total, const char* tone,
                     QColor color, const char* name, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    layout->addWidget(makeTonedIcon(icon, 20, row, tone));
    layout->addWidget(boxed(label, 90, row, "shareLabel"));
    // The division is done in floating point, as 3 / 12 in integers would be 0 rather than 0.25;
    // the test keeps a zero total from producing NaN.
    const double share = total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
    layout->addWidget(new ShareBar(share, color, 10, row), 1);
    QLabel* figure = text(QString::number(count) + QStringLiteral(" · ") +
                              QString::number(sharePercent(count, total)) + QLatin1Char('%'),
                          row, "shareFigure");
    figure->setFixedWidth(66);
    figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(figure);
    return row;
}

// How many of the total have a given field, as a figure and a percentage without a bar. A pending
// row gets an hourglass in front of its figure, marking a count that may still change while
// decryption goes on.
QWidget* coverageRow(IconGlyph icon, const QString& label, qint64 count, qint64 total, bool pending,
                     const char* name, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    layout->addWidget(makeIconLabel(icon, 20, row, roles::kMuted));
    layout->addWidget(text(label, row, "coverageLabel"), 1);
    if (pending) {
        QLabel* mark = makeIconLabel(icons::hourglass, 16, row, roles::kMuted);
        mark->setObjectName(QStringLiteral("pendingMark"));
        layout->addWidget(mark);
    }
    QLabel* figure =
        text(QString::number(count) + QStringLiteral(" / ") + QString::number(total), row, "coverageFigure");
    QFont semi = figure->font();
    semi.setWeight(QFont::DemiBold);
    figure->setFont(semi);
    layout->addWidget(figure);
    QLabel* percent = text(QString::number(sharePercent(count, total)) + QLatin1Char('%'), row,
                           "coveragePercent", roles::kMuted);
    // A fixed width keeps the percentages in one right-aligned column whatever their number of
    // digits.
    percent->setFixedWidth(44);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(percent);
    return row;
}

// The bar is measured against the largest folder, not against the vault: with a largest count of
// 40, a folder of 10 fills a quarter and the largest itself fills the whole bar.
QWidget* folderBarRow(const QString& name, qint64 count, qint64 largest, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("folderBarRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    layout->addWidget(makeIconLabel(icons::folderOpen, 18, row, roles::kMuted));
    layout->addWidget(boxed(name, 120, row, "folderName"));
    const double share = largest == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(largest);
    // Passes a role of the colour scheme instead of a fixed colour, unlike the type bars, so the
    // colour can be looked up when the bar paints.
    layout->addWidget(new ShareBar(share, &ColorScheme::primary, 6, row), 1);
    QLabel* figure = text(QString::number(count), row, "folderCount");
    QFont semi = figure->font();
    semi.setWeight(QFont::DemiBold);
    figure->setFont(semi);
    figure->setFixedWidth(28);
    figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(figure);
    return row;
}

// A card opened by a heading row: the icon and heading, and optionally a trailing widget.
SectionCard* card(IconGlyph icon, const QString& heading, const char* name, QWidget* parent,
                  QWidget* trailing = nullptr) {
    // The card's own title is left empty because the heading row built below takes its place, with
    // space for the trailing widget.
    auto* c = new SectionCard(QString(), parent);
    c->setObjectName(QString::fromLatin1(name));
    auto* head = new QWidget(c);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SectionHeader(icon, heading, head), 1);
    if (trailing) {
        // The trailing widget arrives without a parent, since the row it belongs in does not exist
        // before this call; from here on it is deleted with the card.
        trailing->setParent(head);
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
    c->contentLayout()->addWidget(head);
    return c;
}

// A type with no entry in the map counts as 0. The lookup uses find() because operator[] would
// insert and is not available on a const map.
qint64 typeCount(const VaultStatistics& s, CipherType type) {
    const auto it = s.countByType.find(type);
    return it == s.countByType.end() ? 0 : it->second;
}

} // namespace

// The notifier is held as a shared pointer and may live on after this screen, so the connections
// name this screen as their receiver: Qt then drops them when it is destroyed.
VaultStatisticsScreen::VaultStatisticsScreen(ProviderContainer& container, QWidget* parent)
    : ToolPage("statisticsBack", "statisticsRefresh", parent),
      m_statistics(container.read(vaultStatisticsProvider)) {
    setObjectName(QStringLiteral("vaultStatisticsScreen"));

    // Created without a parent and handed to the stack further down. It stays for the life of the
    // screen, while reports come and go beside it.
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("statisticsEmptyView"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(makeIconLabel(icons::insights, 48, m_empty, roles::kMuted), 0, Qt::AlignHCenter);
    QLabel* message = text(QString(), m_empty, "statisticsEmptyMessage", roles::kMuted);
    message->setAlignment(Qt::AlignHCenter);
    message->setWordWrap(true);
    emptyLayout->addWidget(message);
    emptyLayout->addStretch(1);
    stack()->addWidget(m_empty);

    connect(refreshButton(), &QToolButton::clicked, this, [this] { m_statistics->reload(); });
    connect(m_statistics.get(), &VaultStatisticsNotifier::changed, this, &VaultStatisticsScreen::render);
    // A built page has its strings baked into its labels, so new texts need a full render() and
    // not just a new title. The constructor makes no render() call of its own outside this
    // callback and the changed signal.
    bindTexts(this, [this, message](const AppLocalizations& l) {
        appBar()->setTitle(l.vaultStatistics());
        message->setText(l.statisticsLockedHint());
        render();
    });
}

// Safe to call repeatedly, as each call starts by dropping the previous report. Pointers into a
// page must not be kept across a call.
void VaultStatisticsScreen::render() {
    const auto& stats = m_statistics->statistics();
    // Rebuilt whole on each change.
    dropReport();
    // A reload shows the empty view until the vault is back.
    if (!stats || m_statistics->reloading()) {
        // Reached also while old statistics are still held, because a running reload alone is
        // enough to hide them.
        stack()->setCurrentWidget(m_empty);
        return;
    }
    showReport(buildPage(*stats, *AppLocalizations::of(this)), QStringLiteral("statisticsPage"));
}

// Returns a widget without a parent that owns all the cards; the caller has to place it. The
// optional cards stay null when they have nothing to show and are passed on to the Column at the
// end as they are.
QWidget* VaultStatisticsScreen::buildPage(const VaultStatistics& st, const AppLocalizations& l) {
    namespace c = health_colors;
    auto* column = new QWidget;
    // Written as a negated comparison so that NaN counts as pending too, since any comparison with
    // NaN is false. A progress of 0.999 is still pending, 1.0 is not.
    const bool pending = !(st.decryptionProgress >= 1.0);

    SectionCard* banner = nullptr;
    if (pending) {
        banner = new SectionCard(QString(), column);
        banner->setObjectName(QStringLiteral("decryptionBanner"));
        auto* ring = new ProgressRing(18, banner);
        QLabel* t = text(l.decryptionProgressPercent(decryptionPercent(st.decryptionProgress)), banner,
                         "decryptionBannerText");
        t->setWordWrap(true);
        append(banner->contentLayout(), {Row{ring, Cell{t, 1}}});
    }

    SectionCard* overview = card(health_icons::accountTree, l.overview(), "overviewCard", column);
    append(overview->contentLayout(),
           {tileRow({statTile(QString::number(st.totalEntries), l.active(), roles::kTonePrimary, icons::key,
                              "activeTile", nullptr),
                     statTile(QString::number(st.favoriteCount), l.favorites(), roles::kToneAmber,
                              icons::star, "favoritesTile", nullptr),
                     statTile(QString::number(st.trashCount), l.trash(), roles::kToneGrey,
                              icons::deleteOutline, "trashTile", nullptr)},
                    overview)});

    SectionCard* distribution =
        card(health_icons::pieChart, l.distributionByType(), "distributionCard", column);
    // An empty vault would make the total 0; with 1 in its place the four rows show 0 of 1, an
    // empty bar.
    const qint64 total = std::max<qint64>(st.totalEntries, 1);
    append(distribution->contentLayout(),
           {
               shareBarRow(icons::key, l.loginsStat(), typeCount(st, CipherType::login), total,
                           roles::kToneBlue, c::blue, "loginsShare", distribution),
               shareBarRow(health_icons::stickyNote, l.notes(), typeCount(st, CipherType::secureNote), total,
                           roles::kToneGreen, c::green, "notesShare", distribution),
               shareBarRow(icons::creditCard, l.cards(), typeCount(st, CipherType::card), total,
                           roles::kTonePurple, c::purple, "cardsShare", distribution),
               shareBarRow(icons::badge, l.identities(), typeCount(st, CipherType::identity), total,
                           roles::kToneTeal, c::teal, "identitiesShare", distribution),
           });

    SectionCard* logins = card(icons::key, l.loginBreakdown(), "loginBreakdownCard", column);
    // The first four rows are measured against the logins, the last two against all entries, since
    // notes and custom fields are counted over items and not just logins. Password and username
    // rows never show the hourglass. The totals are not raised to 1 here, so a vault without
    // logins reads "0 / 0" and sharePercent() is given a zero total.
    const struct {
        IconGlyph icon;
        QString label;
        qint64 count;
        qint64 total;
        bool pending;
        const char* name;
    } coverage[] = {
        {icons::lock, l.withPassword(), st.loginsWithPassword, st.loginCount, false, "withPasswordRow"},
        {icons::person, l.withUsername(), st.loginsWithUsername, st.loginCount, false, "withUsernameRow"},
        {icons::timer, l.withTotp(), st.loginsWithTotp, st.loginCount, pending, "withTotpRow"},
        {icons::link, l.withUri(), st.loginsWithUris, st.loginCount, pending, "withUriRow"},
        {health_icons::notes, l.withNotes(), st.itemsWithNotes, st.totalEntries, pending, "withNotesRow"},
        {health_icons::viewList, l.withCustomFields(), st.itemsWithCustomFields, st.totalEntries, pending,
         "withCustomFieldsRow"},
    };
    for (const auto& r : coverage) {
        logins->contentLayout()->addWidget(
            coverageRow(r.icon, r.label, r.count, r.total, r.pending, r.name, logins));
    }

    SectionCard* activity = card(health_icons::trendingUp, l.recentActivity(), "activityCard", column);
    append(activity->contentLayout(),
           {tileRow({statTile(QString::number(st.updatedLast7Days), l.last7Days(), roles::kToneGreen,
                              icons::calendarToday, "last7Tile", nullptr),
                     statTile(QString::number(st.updatedLast30Days), l.last30Days(), roles::kToneTeal,
                              health_icons::dateRange, "last30Tile", nullptr),
                     statTile(QString::number(st.updatedLast90Days), l.last90Days(), roles::kToneIndigo,
                              health_icons::eventNote, "last90Tile", nullptr)},
                    activity)});

    // Null once decryption is complete, in which case card() leaves the heading without a trailing
    // widget.
    QLabel* attachmentsPending =
        pending ? makeIconLabel(icons::hourglass, 16, nullptr, roles::kMuted) : nullptr;
    SectionCard* attachments =
        card(icons::attachFile, l.attachments(), "attachmentsCard", column, attachmentsPending);
    append(attachments->contentLayout(),
           {tileRow({statTile(QString::number(st.itemsWithAttachments), l.itemsWithFiles(),
                              roles::kToneOrange, health_icons::attachment, "itemsWithFilesTile", nullptr),
                     statTile(QString::number(st.attachmentCount), l.totalFiles(), roles::kToneDeepOrange,
                              health_icons::fileCopy, "totalFilesTile", nullptr),
                     statTile(formatFileSize(st.attachmentBytes), l.storageUsed(), roles::kToneBrown,
                              icons::storage, "storageTile", nullptr)},
                    attachments)});

    SectionCard* folders = nullptr;
    // Items outside any folder are enough to show the card: with no folders and 5 loose items it
    // holds the "no folders" text and the line counting those 5.
    if (st.folderCount > 0 || st.withoutFolderCount > 0) {
        folders = card(icons::folder, l.foldersLabel(), "foldersCard", column,
                       text(l.totalCount(st.folderCount), nullptr, "foldersTotal", roles::kMuted));
        if (st.topFolders.isEmpty()) {
            folders->contentLayout()->addWidget(
                text(l.noFoldersDefined(), folders, "noFoldersDefined", roles::kMuted));
        }
        // Relies on topFolders having its largest count first; a larger one further down would be
        // clamped to a full bar. The 1 for an empty list is never divided by, it only avoids
        // calling front() on nothing.
        const qint64 largest = st.topFolders.isEmpty() ? 1 : st.topFolders.front().count;
        for (const FolderCount& f : st.topFolders) {
            folders->contentLayout()->addWidget(folderBarRow(f.name, f.count, largest, folders));
        }
        if (st.withoutFolderCount > 0) {
            folders->contentLayout()->addWidget(makeStatusLine(
                icons::folderOff, roles::kToneMuted, l.itemsWithoutFolderCount(st.withoutFolderCount),
                folders, "withoutFolderLine"));
        }
    }

    SectionCard* orgs = nullptr;
    if (st.organizationCount > 0 || st.collectionCount > 0) {
        orgs = card(icons::business, l.organizationsAndCollections(), "organizationsCard", column);
        orgs->contentLayout()->addWidget(tileRow(
            {statTile(QString::number(st.organizationCount), l.organizations(), roles::kToneIndigo,
                      health_icons::apartment, "organizationsTile", nullptr),
             statTile(QString::number(st.collectionCount), l.collectionsLabel(), roles::kToneDeepPurple,
                      health_icons::collectionsBookmark, "collectionsTile", nullptr)},
            orgs));
    }

    SectionCard* tags = nullptr;
    // The heading gives the number of distinct tags from tagCount while the chips come from
    // topTags, so the two need not match.
    if (st.tagCount > 0) {
        tags = card(health_icons::label, l.tags(), "tagsCard", column,
                    text(l.distinctTagsCount(st.tagCount), nullptr, "tagsTotal", roles::kMuted));
        auto* chips = new QWidget(tags);
        auto* flow = new FlowLayout(chips, 6);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const TagCount& t : st.topTags) {
            flow->addWidget(new InfoChip(icons::labelOutline,
                                         t.tag + QStringLiteral(" · ") + QString::number(t.count),
                                         ChipTone::muted, chips));
        }
        tags->contentLayout()->addWidget(chips);
    }

    QLabel* footer = text(l.statisticsLocalNotice(), column, "statisticsFooter", roles::kMuted);
    QFont small = footer->font();
    small.setPixelSize(12);
    footer->setFont(small);
    footer->setWordWrap(true);
    footer->setAlignment(Qt::AlignHCenter);
    // The order here is the order on the page, whatever the order of creation above. The closing
    // stretch takes up spare height, so a short report stays at the top instead of spreading its
    // cards apart.
    Column{banner,  overview, distribution, logins, activity,  attachments,
           folders, orgs,     tags,         footer, Stretch{1}}
        .margins(0)
        .spacing(12)
        .attachTo(column);
    return column;
}

} // namespace kelvory
