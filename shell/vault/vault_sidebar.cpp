/*
 * Draws the vault's navigation column and turns clicks into filter changes. The click handlers
 * write to the notifier's filters, and render(), connected to its changed signal, brings counts,
 * highlights, trees and tag chips in line with the loaded state. Both trees share one set of
 * expanded paths, m_expanded. m_countedEntries and m_built remember what was last drawn, so a
 * change of filter does not recount entries or rebuild nodes. Log-out and auto-lock run as
 * asynchronous tasks behind a dialog.
 */
#include "shell/vault/vault_sidebar.h"

#include "shell/vault/folder_tree.h"
#include "shell/vault/new_item_chooser.h"
#include "shell/vault/vault_action.h"
#include "shell/vault/vault_folder_tree.h"
#include "shell/vault/vault_style.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/flow_layout.h"
#include "kit/widgets/layout_widgets.h"
#include "l10n/auto_lock_text.h"
#include "l10n/log_out_text.h"

#include "platform/run_for.h"
#include "session/auth/auto_lock_minutes.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace kelvory {

namespace {

// Made without text: applyTexts() fills the captions in, in upper case.
QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty(roles::kProperty, roles::kMuted);
    QFont f = label->font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(f);
    label->setContentsMargins(16, 4, 16, 4);
    return label;
}

// The button shows an icon alone, so applyTexts() has to give it a tooltip and an accessible name.
QToolButton* headerButton(QWidget* parent, const char* name, IconGlyph glyph) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(themedIcon(glyph, &ColorScheme::onSurface, 20));
    b->setIconSize(QSize(20, 20));
    b->setMinimumSize(32, 32);
    return b;
}

} // namespace

SidebarNavTile::SidebarNavTile(IconGlyph icon, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
    // No subtitle is set yet, so the tile starts at the one-line height of 40; setSubtitle()
    // raises it.
    setMinimumHeight(sizeHint().height());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint the tile when the pointer enters or leaves, which the underMouse() test in
    // paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
}

// No value draws no number, while 0 is drawn as "0". The comparison spares a repaint, as render()
// calls this on state changes that often leave the count as it was.
void SidebarNavTile::setCount(std::optional<qsizetype> count) {
    if (count != m_count) {
        m_count = count;
        update();
    }
}

void SidebarNavTile::setHighlighted(bool on) {
    if (on != m_highlighted) {
        m_highlighted = on;
        update();
    }
}

// A subtitle changes the height from 40 to 52, so the minimum must be raised and the layout told
// to ask for the size again; a repaint alone would squeeze two lines into the old height.
void SidebarNavTile::setSubtitle(const QString& subtitle) {
    m_subtitle = subtitle;
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

QSize SidebarNavTile::sizeHint() const {
    return {200, m_subtitle.isEmpty() ? 40 : 52};
}

// Paints the background and the icon, then the count from the right edge, and last the label in
// the space between. The count comes before the label because its width decides where the label is
// cut short.
void SidebarNavTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = currentScheme();
    // The margins are part of the tile: with no spacing between tiles, one pixel above and below
    // keeps neighbouring backgrounds two pixels apart.
    const QRect tile = rect().adjusted(8, 1, -8, -1);
    if (m_highlighted || underMouse() || hasFocus()) {
        QPainterPath path;
        path.addRoundedRect(tile, 8, 8);
        // A highlight wins over hover and focus, which share one faint tint.
        p.fillPath(path, m_highlighted
                             ? (m_danger ? withAlpha(scheme.errorContainer, 120) : scheme.primaryContainer)
                             : withAlpha(scheme.onSurface, 14));
    }
    const QColor accent = m_danger ? scheme.error : scheme.primary;
    const QColor iconColor =
        m_highlighted ? accent : (m_danger ? scheme.onSurfaceVariant : scheme.onSurfaceVariant);
    const QRect iconRect(tile.left() + 12, tile.top(), 20, tile.height());
    // The icon is a character of the icon font, so the label's font has to be set again before any
    // text.
    p.setFont(iconFont(20));
    // The dynamic property, set on the log-out tile, gives the error colour at rest as well;
    // m_danger alone colours the label once the tile is highlighted.
    p.setPen(property("alwaysDanger").toBool() ? scheme.error : iconColor);
    p.drawText(iconRect, Qt::AlignCenter, m_icon.text());
    QFont label = font();
    label.setPixelSize(14);
    label.setWeight(m_highlighted ? QFont::DemiBold : QFont::Normal);
    p.setFont(label);
    p.setPen(property("alwaysDanger").toBool() ? scheme.error : (m_highlighted ? accent : scheme.onSurface));
    // The right limit of the label, moved left by a count. In a tile 240 wide it starts at 231 -
    // 12 = 219 and the label begins at 39 + 1 + 14 = 54. A plain count 7 wide moves the limit to
    // 204; as a trash badge, with 12 pixels of padding, it moves it to 192.
    int right = tile.right() - 12;
    QString countText;
    if (m_count) {
        // The default locale groups the digits, so 1234 reads "1,234" in US English.
        countText = QLocale().toString(static_cast<qlonglong>(*m_count));
        QFont small = font();
        small.setPixelSize(12);
        // Measured in the small font it is drawn with; the label's larger font would reserve too
        // much room.
        const int width = QFontMetrics(small).horizontalAdvance(countText);
        if (m_danger) {
            // The trash count: a badge in the error colour.
            const QRect badge(right - width - 12, tile.center().y() - 9, width + 12, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(scheme.error);
            p.drawRoundedRect(badge, 9, 9);
            p.setFont(small);
            p.setPen(scheme.onError);
            p.drawText(badge, Qt::AlignCenter, countText);
            right = badge.left() - 8;
        } else {
            p.setFont(small);
            p.setPen(scheme.onSurfaceVariant);
            const QRect countRect(right - width, tile.top(), width, tile.height());
            p.drawText(countRect, Qt::AlignVCenter | Qt::AlignRight, countText);
            right = countRect.left() - 8;
        }
        // Drawing the count changed the painter's font, so the label's font returns before the
        // text is drawn.
        p.setFont(label);
        p.setPen(m_highlighted ? accent : scheme.onSurface);
    }
    const int left = iconRect.right() + 1 + 14;
    const QFontMetrics fm(label);
    if (m_subtitle.isEmpty()) {
        p.drawText(QRect(left, tile.top(), right - left, tile.height()),
                   Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(text(), Qt::ElideRight, right - left));
    } else {
        QFont small = font();
        small.setPixelSize(12);
        const QFontMetrics sm(small);
        // Centres the two lines as one block. In a tile 52 high the centre is at 25; with line
        // heights of 17 and 15 the label starts at 25 - 16 = 9 and the subtitle at 26.
        const int top = tile.center().y() - (fm.height() + sm.height()) / 2;
        p.drawText(QRect(left, top, right - left, fm.height()), Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(text(), Qt::ElideRight, right - left));
        p.setFont(small);
        p.setPen(scheme.onSurfaceVariant);
        p.drawText(QRect(left, top + fm.height(), right - left, sm.height()),
                   Qt::AlignVCenter | Qt::TextSingleLine,
                   sm.elidedText(m_subtitle, Qt::ElideRight, right - left));
    }
}

VaultSidebar::VaultSidebar(std::shared_ptr<const VaultHomeContext> context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_vault(m_context->vault()),
      m_expanded(std::make_shared<QSet<QString>>()) {
    setObjectName(QStringLiteral("VaultSidebar"));

    auto* header = new QWidget(this);
    header->setFixedHeight(64);
    QLabel* productIcon = makeIconLabel(icons::lockOutline, 24, header, roles::kAccent);
    m_product = new QLabel(QStringLiteral("Kelvory"), header);
    QFont bold = m_product->font();
    bold.setWeight(QFont::Bold);
    bold.setPixelSize(17);
    m_product->setFont(bold);
    m_add = headerButton(header, "sidebarNewItem", icons::add);
    m_sync = headerButton(header, "sidebarSync", icons::sync);
    m_settings = headerButton(header, "sidebarSettings", icons::settings);
    Row{productIcon, Space{10}, m_product, Stretch{1}, m_add, m_sync, m_settings}
        .margins(16, 0, 12, 0)
        .spacing(0)
        .attachTo(header);
    // Null when the app sets no switcher; the If in the outer column then leaves the whole row
    // out, margins included.
    QWidget* profiles = m_context->hooks.profileSwitcher ? m_context->hooks.profileSwitcher(this) : nullptr;
    QFrame* headerLine = makeDivider(this);

    ScrollPage scroll(this);
    scroll.seeThrough();
    QWidget* content = scroll.content();
    m_categoriesCaption = caption(content);
    m_all = new SidebarNavTile(icons::gridView, content);
    m_all->setObjectName(QStringLiteral("tile:all"));
    std::vector<LayoutItem> typeTiles;
    for (CipherType type : kAllCipherTypes) {
        auto* tile = new SidebarNavTile(itemTypeIcon(type), content);
        tile->setObjectName(QStringLiteral("tile:type%1").arg(static_cast<int>(type)));
        // Clicking the active type sets it again and does not clear it, unlike the trash tile and
        // the tag chips, which toggle.
        connect(tile, &SidebarNavTile::clicked, this,
                [this, type] { m_vault->filters().setTypeFilter(type); });
        // typeTile() finds a tile by the type's numeric value, so this order must be that of the
        // enum, counted from 0.
        m_typeTiles.push_back(tile);
        typeTiles.emplace_back(tile);
    }
    connect(m_all, &SidebarNavTile::clicked, this, [this] {
        m_vault->filters().setTypeFilter(std::nullopt);
        m_vault->filters().setFolderFilter(std::nullopt);
    });

    // A section under the categories: a divider, a gap and its caption over what it lists, which
    // is made after them and laid out by the function returned.
    auto section = [&](QWidget*& holder, QLabel*& title) {
        holder = new QWidget(content);
        QFrame* line = makeDivider(holder);
        title = caption(holder);
        // Captures the pointers by value: holder and title are references belonging to a call that
        // has already returned when this function runs.
        return [holder, line, title](std::initializer_list<LayoutItem> items) {
            Column{line, Space{8}, title, std::vector<LayoutItem>(items)}
                .margins(0, 8, 0, 0)
                .spacing(0)
                .attachTo(holder);
        };
    };
    const auto layOutFolders = section(m_foldersSection, m_foldersCaption);
    m_noFolder = new SidebarNavTile(icons::folderOff, m_foldersSection);
    m_noFolder->setObjectName(QStringLiteral("tile:noFolder"));
    connect(m_noFolder, &SidebarNavTile::clicked, this, [this] {
        clearSearch();
        // An empty id is a filter of its own, for items without a folder; clearing the folder
        // filter takes std::nullopt. render() tells the two apart in the same way.
        m_vault->filters().setFolderFilter(QString());
    });
    m_folderTree = new VaultFolderTree(m_context, this, m_foldersSection);
    m_folderTree->setObjectName(QStringLiteral("folderTree"));
    // Both trees are handed the same shared set. togglePath() and render() change it in place and
    // then just ask the trees to apply it, so a separate copy in one tree would fall behind.
    m_folderTree->setExpandedPaths(m_expanded);
    layOutFolders({m_noFolder, m_folderTree});

    const auto layOutCollections = section(m_collectionsSection, m_collectionsCaption);
    m_collectionTree = new VaultFolderTree(m_context, this, m_collectionsSection);
    m_collectionTree->setObjectName(QStringLiteral("collectionTree"));
    m_collectionTree->setExpandedPaths(m_expanded);
    layOutCollections({m_collectionTree});
    connect(m_folderTree, &FolderTreeView::nodeChosen, this, [this](const QString& id) {
        clearSearch();
        m_vault->filters().setFolderFilter(id);
    });
    connect(m_collectionTree, &FolderTreeView::nodeChosen, this,
            [this](const QString& id) { m_vault->filters().setCollectionFilter(id); });
    // Both trees open and close by one set of paths, as they always have.
    connect(m_folderTree, &FolderTreeView::expandedPathsChanged, m_collectionTree,
            &FolderTreeView::applyExpandedPaths);
    connect(m_collectionTree, &FolderTreeView::expandedPathsChanged, m_folderTree,
            &FolderTreeView::applyExpandedPaths);

    const auto layOutTags = section(m_tagsSection, m_tagsCaption);
    m_tagChips = new QWidget(m_tagsSection);
    m_tagChips->setObjectName(QStringLiteral("tagChips"));
    auto* flow = new FlowLayout(m_tagChips, 4);
    flow->setContentsMargins(12, 4, 12, 4);
    layOutTags({m_tagChips});

    m_trashSection = new QWidget(content);
    QFrame* trashLine = makeDivider(m_trashSection);
    m_trash = new SidebarNavTile(icons::deleteIcon, m_trashSection);
    m_trash->setObjectName(QStringLiteral("tile:trash"));
    // Gives the count its badge and the highlight its error colours; an unselected trash tile
    // otherwise looks like its neighbours.
    m_trash->setDangerStyle(true);
    connect(m_trash, &SidebarNavTile::clicked, this, [this] {
        // Read at the moment of the click, since the state is a snapshot and the toggle below
        // needs the present value of showTrash. Without a loaded vault there is nothing to toggle.
        const auto s = m_vault->currentLoadedState();
        if (!s) {
            return;
        }
        if (m_context->search) {
            m_context->search->setText(QString());
        }
        // A second click leaves the trash again.
        m_vault->filters().setTrashView(!s->showTrash);
    });
    Column{trashLine, Space{4}, m_trash}.margins(0, 8, 0, 4).spacing(0).attachTo(m_trashSection);
    // The stretch at the end takes up spare height, so few sections stay packed at the top.
    Column{
        m_categoriesCaption,  m_all,         std::move(typeTiles), m_foldersSection,
        m_collectionsSection, m_tagsSection, m_trashSection,       Stretch{1},
    }
        .margins(0, 8, 0, 8)
        .spacing(0)
        .attachTo(content);
    QScrollArea* area = scroll.finish();

    // Auto-lock and sign-out stay below the scrolling part, so a small window never hides them.
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    QFrame* footerLine = makeDivider(footer);
    m_autoLock = new SidebarNavTile(icons::timer, footer);
    m_autoLock->setObjectName(QStringLiteral("tile:autoLock"));
    connect(m_autoLock, &SidebarNavTile::clicked, this, &VaultSidebar::chooseAutoLock);
    m_logout = new SidebarNavTile(icons::logout, footer);
    m_logout->setObjectName(QStringLiteral("tile:logout"));
    m_logout->setProperty("alwaysDanger", true);
    connect(m_logout, &SidebarNavTile::clicked, this, &VaultSidebar::askLogout);
    Column{footerLine, Space{4}, m_autoLock, m_logout}.margins(0, 0, 0, 8).spacing(0).attachTo(footer);

    // The scroll area alone has a stretch, so extra height goes to it and the footer stays at the
    // bottom edge.
    Column{
        header,     If{profiles != nullptr, {Row{Cell{profiles, 0, Qt::AlignLeft}}.margins(12, 0, 12, 8)}},
        headerLine, Cell{area, 1},
        footer,
    }
        .margins(0)
        .spacing(0)
        .attachTo(this);

    connect(m_add, &QToolButton::clicked, this,
            [this] { showSidebarNewItemChooser(this, m_context, m_vault->currentLoadedState()); });
    connect(m_sync, &QToolButton::clicked, this,
            [this] { runFor(this, m_vault->loadVault(), QStringLiteral("VaultSidebar")); });
    connect(m_settings, &QToolButton::clicked, this, [this] {
        // Without a navigator above the sidebar the click does nothing.
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->push(m_context->routes.create(SettingsRoute{}, nullptr));
        }
    });
    connect(m_vault.get(), &VaultNotifier::changed, this, &VaultSidebar::render);
    const auto autoLock = m_context->container.read(AutoLockMinutesProvider);
    connect(autoLock.get(), &AutoLockMinutesNotifier::changed, this, &VaultSidebar::updateAutoLock);
    // Comes last because applyTexts() writes to nearly every widget made above and ends in
    // updateAutoLock() and render(), which fill in the subtitle, counts and highlights.
    bindTexts(this, [this](const AppLocalizations& l) { applyTexts(l); });
}

SidebarNavTile* VaultSidebar::typeTile(CipherType type) const {
    // Unchecked index: valid as long as the type's value is below the number of tiles made from
    // kAllCipherTypes.
    return m_typeTiles[static_cast<std::size_t>(type)];
}

void VaultSidebar::applyTexts(const AppLocalizations& l) {
    m_add->setToolTip(l.newItem());
    m_add->setAccessibleName(l.newItem());
    m_sync->setToolTip(l.syncLabel());
    m_sync->setAccessibleName(l.syncLabel());
    m_settings->setToolTip(l.settings());
    m_settings->setAccessibleName(l.settings());
    m_categoriesCaption->setText(l.categories().toUpper());
    m_foldersCaption->setText(l.foldersLabel().toUpper());
    m_collectionsCaption->setText(l.collectionsLabel().toUpper());
    // The trees have no visible title of their own, so a screen reader gets the caption's wording,
    // here in normal case.
    m_folderTree->setAccessibleName(l.foldersLabel());
    m_collectionTree->setAccessibleName(l.collectionsLabel());
    m_tagsCaption->setText(l.tags().toUpper());
    m_all->setText(l.all());
    m_all->setAccessibleName(l.all());
    for (CipherType type : kAllCipherTypes) {
        typeTile(type)->setText(itemTypePluralLabel(type, l));
        typeTile(type)->setAccessibleName(itemTypePluralLabel(type, l));
    }
    m_noFolder->setText(l.noFolder());
    m_noFolder->setAccessibleName(l.noFolder());
    m_trash->setText(l.trash());
    m_trash->setAccessibleName(l.trash());
    m_autoLock->setText(l.autoLock());
    m_autoLock->setAccessibleName(l.autoLock());
    m_logout->setText(l.logOut());
    m_logout->setAccessibleName(l.logOut());
    // The subtitle is translated text too, so a change of language has to compose it again.
    updateAutoLock();
    render();
}

void VaultSidebar::updateAutoLock() {
    const auto notifier = m_context->container.read(AutoLockMinutesProvider);
    m_autoLock->setSubtitle(autoLockChoiceLabel(notifier->minutes(), *AppLocalizations::of(this)));
}

// Empties the search field and the query together, so the folder chosen next is not narrowed by an
// old search. It does nothing when the context has no search controller or the field is already
// empty.
void VaultSidebar::clearSearch() {
    if (m_context->search && !m_context->search->text().isEmpty()) {
        m_context->search->setText(QString());
        m_vault->filters().setSearchQuery(QString());
    }
}

void VaultSidebar::togglePath(const QString& path) {
    // QSet::remove() returns false for a path that was not there, which makes this a toggle: with
    // "Work" in the set a call removes it, and the next call puts it back.
    if (!m_expanded->remove(path)) {
        m_expanded->insert(path);
    }
    // m_built.expanded keeps its old value here, so the next updateTrees() sees the difference and
    // applies the set once more.
    m_folderTree->applyExpandedPaths();
    m_collectionTree->applyExpandedPaths();
}

void VaultSidebar::render() {
    const LoadedStatePtr s = m_vault->currentLoadedState();
    const bool loaded = s != nullptr;
    // Folders, collections and tags disappear when there are none to list; the trash stays visible
    // even when empty, as long as a vault is loaded.
    m_foldersSection->setVisible(loaded && !s->folders.isEmpty());
    m_collectionsSection->setVisible(loaded && !s->collections.isEmpty());
    m_tagsSection->setVisible(loaded && !s->allTags().isEmpty());
    m_trashSection->setVisible(loaded);
    // An unloaded vault shows no numbers at all, since zeros would claim that it is empty.
    if (!loaded) {
        m_all->setCount(std::nullopt);
        m_all->setHighlighted(false);
        for (auto* t : m_typeTiles) {
            t->setCount(std::nullopt);
            t->setHighlighted(false);
        }
        m_countedEntries = nullptr;
        // Makes the next loaded state set the nodes of both trees again, whatever their lists'
        // addresses turn out to be.
        m_built.valid = false;
        return;
    }
    const QList<VaultItemSummary>& active = s->activeEntries();
    // Compares the address of the list's storage, not its entries, so a mere filter change costs
    // no recount. An empty list can have a null address, equal to the reset value; the missing
    // count on "All" still brings the counting about in that case.
    if (active.constData() != m_countedEntries || !m_all->count()) {
        std::array<qsizetype, 5> counts{};
        for (const VaultItemSummary& e : active) {
            // The type's value is the index, so the array needs a slot for each value; a sixth
            // type would need a larger array here.
            ++counts[static_cast<std::size_t>(e.type)];
        }
        // "All" counts what the list shows without filters: the entries outside the trash.
        m_all->setCount(active.size());
        for (CipherType type : kAllCipherTypes) {
            typeTile(type)->setCount(counts[static_cast<std::size_t>(type)]);
        }
        m_countedEntries = active.constData();
    }
    // Tags and the search text are left out on purpose of this test: "All" stays highlighted while
    // they narrow the list.
    m_all->setHighlighted(!s->showTrash && !s->typeFilter && !s->folderFilter && !s->collectionFilter);
    for (CipherType type : kAllCipherTypes) {
        // An unset filter equals no type, so without one no type tile is highlighted.
        typeTile(type)->setHighlighted(s->typeFilter == type);
    }
    m_noFolder->setHighlighted(s->folderFilter && s->folderFilter->isEmpty());
    m_trash->setHighlighted(s->showTrash);
    const qsizetype trashCount = s->trashEntries().size();
    // An empty trash gets no badge, whereas a type without entries does show its 0.
    m_trash->setCount(trashCount > 0 ? std::optional<qsizetype>(trashCount) : std::nullopt);

    // A folder filter decides the highlight, even the empty one for "no folder". Without a filter
    // it is the folder of the selected item, once that item is found in items; until then no
    // folder is marked.
    std::optional<QString> highlighted = s->folderFilter;
    if (!highlighted && s->selectedItemId) {
        if (const VaultItem* item = s->items.find(*s->selectedItemId)) {
            highlighted = item->folderId;
        }
    }
    // Must come before updateTrees(), which compares the shared set with the one last applied and
    // so passes on any branch opened here.
    expandSelectedFolderPath(*m_expanded, highlighted, s->folders);
    updateTrees(s, highlighted);
    rebuildTags(s);
}

void VaultSidebar::updateTrees(const LoadedStatePtr& s, const std::optional<QString>& highlightedFolder) {
    // The trees merge the new nodes into their rows: the current row and open branches stay.
    if (!m_built.valid || m_built.folders != s->folders.constData()) {
        m_folderTree->setNodes(buildSidebarFolderTree(s->folders));
        m_built.folders = s->folders.constData();
    }
    if (!m_built.valid || m_built.collections != s->collections.constData()) {
        m_collectionTree->setNodes(buildCollectionTree(s->collections));
        m_built.collections = s->collections.constData();
    }
    // Follows the nodes, so that branches which have just been added are there to be opened.
    if (m_built.expanded != *m_expanded) {
        m_folderTree->applyExpandedPaths();
        m_collectionTree->applyExpandedPaths();
        m_built.expanded = *m_expanded;
    }
    m_folderTree->setHighlightedId(highlightedFolder);
    m_collectionTree->setHighlightedId(s->collectionFilter);
    // rebuildTags() runs after this in the same render(), so it finds valid already true and
    // decides by the tags, the selection and the number of chips.
    m_built.valid = true;
}

void VaultSidebar::rebuildTags(const LoadedStatePtr& s) {
    const QStringList& tags = s->allTags();
    // Tags are compared by value. A change in the selected tags also rebuilds the chips, as each
    // one takes its check mark when it is made.
    if (m_built.valid && m_built.tags == tags && m_built.selectedTags == s->tagFilter &&
        m_tagChips->layout()->count() == tags.size()) {
        return;
    }
    m_built.tags = tags;
    m_built.selectedTags = s->tagFilter;
    QLayout* flow = m_tagChips->layout();
    while (QLayoutItem* item = flow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // A click on a chip can lead back here through the filter and render(), so the chip
            // may still be inside its own signal; deleting it at once would pull it away from
            // under Qt. Hidden first, it does not show beside its replacement.
            w->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting it leaves the widget
        // alone, hence the separate deletion above.
        delete item;
    }
    for (const QString& tag : tags) {
        auto* chip =
            new QPushButton(QString(tag).replace(QLatin1Char('&'), QStringLiteral("&&")), m_tagChips);
        chip->setObjectName(QStringLiteral("tag:") + tag);
        chip->setCheckable(true);
        chip->setChecked(s->tagFilter.contains(tag));
        chip->setProperty(roles::kProperty, roles::kChip);
        QFont f = chip->font();
        f.setPixelSize(12);
        chip->setFont(f);
        connect(chip, &QPushButton::clicked, this, [this, tag] {
            const auto now = m_vault->currentLoadedState();
            if (!now) {
                return;
            }
            // Starts from the selection at the time of the click and changes a copy: with {a}
            // chosen, a click on b gives {a, b}, and another click on b gives {a} again.
            QSet<QString> tagsNow = now->tagFilter;
            if (!tagsNow.remove(tag)) {
                tagsNow.insert(tag);
            }
            m_vault->filters().setTagFilter(tagsNow);
        });
        flow->addWidget(chip);
    }
}

void VaultSidebar::askLogout() {
    runFor(this, askLogoutWithPendingCount(), QStringLiteral("VaultSidebar"));
}

QCoro::Task<> VaultSidebar::askLogoutWithPendingCount() {
    const Steps step(this);
    // The coroutine's own reference keeps the notifier alive while the count is awaited.
    auto vault = m_vault;
    // The question says how many offline edits wait, so nobody signs out unaware of them.
    const std::optional<int> pending = co_await step(vault->pendingWriteCountOrNothing());
    // Looked up after the wait, because a navigator found before it might be gone by now.
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        co_return;
    }
    const auto l = AppLocalizations::of(this);
    ConfirmDialog::ask(*navigator, l->logOutQuestion(), logOutMessage(*l, pending), l->logOut(), false,
                       boundTo(this, [this](bool yes) {
                           if (yes) {
                               // Bound to the application and not to the sidebar: signing out can
                               // take the vault home away, and the work must go on when this
                               // widget is destroyed.
                               runFor(QCoreApplication::instance(), m_vault->logoutVault(),
                                      QStringLiteral("VaultSidebar"));
                           }
                       }));
}

void VaultSidebar::chooseAutoLock() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    const auto notifier = m_context->container.read(AutoLockMinutesProvider);
    // Made after the navigator check, so the early return leaves no dialog behind; it has no
    // parent until it is handed to the navigator.
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("autoLockChooser"));
    dialog->setWindowTitle(l->autoLock());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto* title = new QLabel(l->autoLock(), dialog);
    title->setTextFormat(Qt::PlainText);
    title->setProperty(roles::kProperty, roles::kTitle);
    column->addWidget(title);
    // As in the settings: only the choice equal to the stored minutes is marked, so minutes
    // that are no choice mark none (the tile reads "Never" for them, yet the vault locks).
    const std::optional<int> current = notifier->minutes();
    for (const std::optional<int>& choice : autoLockChoices()) {
        const bool isCurrent = choice == current;
        auto* option = new QPushButton(autoLockChoiceLabel(choice, *l), dialog);
        // The choice without minutes is named "autoLock:0", so a real choice of 0 minutes would
        // share its name.
        option->setObjectName(QStringLiteral("autoLock:%1").arg(choice.value_or(0)));
        option->setProperty(roles::kProperty, roles::kTextButton);
        option->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
        // Push buttons in a QDialog are auto-default, and Enter could otherwise pick a time by
        // accident.
        option->setAutoDefault(false);
        if (isCurrent) {
            option->setIcon(themedIcon(icons::check, &ColorScheme::primary, 18));
        }
        // Bound to the sidebar, since the dialog closes while the new value may still be being
        // stored. The choice is captured by value because the loop variable moves on.
        const auto store = boundTo(this, [this, choice] {
            runFor(this, m_context->container.read(AutoLockMinutesProvider)->setAutoLockMinutes(choice),
                   QStringLiteral("VaultSidebar"));
        });
        connect(option, &QPushButton::clicked, dialog, [dialog, store] {
            // Storing starts before the dialog is accepted, as closing may lead to the end of the
            // dialog and of this connection with it.
            store();
            dialog->accept();
        });
        column->addWidget(option);
    }
    navigator->openDialog(dialog);
}

} // namespace kelvory
