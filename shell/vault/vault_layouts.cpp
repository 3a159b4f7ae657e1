/*
 * Builds the two arrangements of the vault home and the pane that shows the chosen item. Clicks on
 * the type bar write to the notifier's filters, and the render() methods read currentLoadedState()
 * back into the widgets whenever the notifier signals a change. The detail pane swaps its page
 * when the kind of content or the item's id differs from what it last built. The narrow layout
 * creates its sidebar in openDrawer() and destroys it in closeDrawer(); resizeEvent() and
 * eventFilter() serve that overlay, which lies outside the column layout.
 */
#include "shell/vault/vault_layouts.h"
#include "shell/vault/vault_detail_pane.h"

#include "shell/vault/vault_item_list.h"
#include "shell/vault/vault_sidebar.h"
#include "shell/vault/vault_style.h"

#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/keyboard_regions.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/progress_ring.h"

#include "session/vault/vault_notifier.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

// The equal stretches above and below hold the ring at mid-height however tall the pane is.
QWidget* centredSpinner(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* l = new QVBoxLayout(page);
    l->addStretch(1);
    l->addWidget(new ProgressRing(36, page), 0, Qt::AlignHCenter);
    l->addStretch(1);
    return page;
}

} // namespace

NoItemSelectedView::NoItemSelectedView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("NoItemSelectedView"));
    auto* l = new QVBoxLayout(this);
    l->addStretch(1);
    l->addWidget(makeIconLabel(icons::lockOutline, 48, this, roles::kMuted), 0, Qt::AlignHCenter);
    l->addSpacing(12);
    // The label starts empty; bindTexts supplies its wording, so the language can change without
    // rebuilding the view.
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setProperty(roles::kProperty, roles::kMuted);
    m_text->setAlignment(Qt::AlignHCenter);
    l->addWidget(m_text);
    l->addStretch(1);
    bindTexts(this, [this](const AppLocalizations& t) { m_text->setText(t.selectAnItem()); });
}

VaultDetailPane::VaultDetailPane(std::shared_ptr<const VaultHomeContext> context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_vault(m_context->vault()),
      m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("vaultDetailPane"));
    connect(m_vault.get(), &VaultNotifier::changed, this, &VaultDetailPane::render);
    render();
}

void VaultDetailPane::render() {
    const LoadedStatePtr s = m_vault->currentLoadedState();
    Shows shows = Shows::nothing;
    QString id;
    // A selected id that is missing from items counts as still decrypting. Selecting "a" therefore
    // gives the spinner first, and a later change that finds "a" in items gives the page.
    if (s && s->selectedItemId) {
        id = *s->selectedItemId;
        shows = s->items.contains(id) ? Shows::item : Shows::decrypting;
    }
    // Changes that alter neither the kind of content nor the id leave the current page alone, so
    // its scroll position and input survive. An open page must therefore follow edits to its own
    // item itself. m_started lets the first call through, when there is no page to keep.
    if (m_started && shows == m_shows && id == m_id) {
        return;
    }
    m_started = true;
    m_shows = shows;
    m_id = id;
    QWidget* next = nullptr;
    switch (shows) {
    case Shows::nothing:
        next = new NoItemSelectedView(this);
        break;
    case Shows::decrypting:
        next = centredSpinner(this);
        next->setObjectName(QStringLiteral("detailDecrypting"));
        break;
    case Shows::item: {
        next = m_context->routes.create(ItemDetailRoute{.id = id}, this);
        break;
    }
    }
    // The new page becomes current before the old one is taken out, so the stack has no moment
    // without a page to show.
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_content) {
        m_stack->removeWidget(m_content);
        m_content->hide();
        // Deletion waits for the event loop because this call may come from a signal raised inside
        // the old page; hiding it first keeps it off the screen until then.
        m_content->deleteLater();
    }
    m_content = next;
}

VaultWideLayout::VaultWideLayout(std::shared_ptr<const VaultHomeContext> context, QWidget* parent)
    : QWidget(parent) {
    setObjectName(routeName<VaultWideLayoutRoute>());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new VaultSidebar(context, this);
    m_sidebar->setFixedWidth(240);
    // The flag is false here and true in the narrow layout, the one without a detail pane beside
    // the list.
    m_list = new VaultItemList(context, false, this);
    m_list->setFixedWidth(360);
    m_detail = new VaultDetailPane(context, this);
    row->addWidget(m_sidebar);
    row->addWidget(makeDivider(this, Qt::Vertical));
    row->addWidget(m_list);
    row->addWidget(makeDivider(this, Qt::Vertical));
    // The stretch gives the detail pane all width beyond the two fixed columns: at 880 pixels that
    // is 280, less the two dividers.
    row->addWidget(m_detail, 1);
}

bool VaultWideLayout::focusNextPrevChild(bool next) {
    // Tab moves through the sidebar, the list and the detail pane in that order; when the regions
    // do not take the step, Qt's own focus chain does.
    return focusNextInRegions({m_sidebar, m_list, m_detail}, next) || QWidget::focusNextPrevChild(next);
}

int VaultNarrowLayout::positionOfType(std::optional<CipherType> type) {
    // Inverse of typeAtPosition() as long as kAllCipherTypes lists the types by ascending value
    // from 0. The type of value 2 sits at position 3, which reads back as kAllCipherTypes[2];
    // position 0 is left for "no type filter".
    return type ? static_cast<int>(*type) + 1 : 0;
}

std::optional<CipherType> VaultNarrowLayout::typeAtPosition(int position) {
    // Positions outside 1 to 5 mean no type, so 0 clears the filter and a stray number cannot
    // index past the array.
    if (position <= 0 || position > 5) {
        return std::nullopt;
    }
    return kAllCipherTypes[position - 1];
}

VaultNarrowLayout::VaultNarrowLayout(std::shared_ptr<const VaultHomeContext> context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_vault(m_context->vault()) {
    setObjectName(routeName<VaultNarrowLayoutRoute>());
    const ColorScheme& scheme = currentScheme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(4, 0, 8, 0);
    m_menu = new QToolButton(bar);
    m_menu->setObjectName(QStringLiteral("openDrawer"));
    m_menu->setAutoRaise(true);
    m_menu->setIcon(themedIcon(icons::menu, &ColorScheme::onSurface, 24));
    m_menu->setIconSize(QSize(24, 24));
    m_menu->setMinimumSize(40, 40);
    m_title = new QLabel(bar);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setProperty(roles::kProperty, roles::kTitle);
    bl->addWidget(m_menu);
    bl->addSpacing(8);
    bl->addWidget(m_title, 1);
    if (m_context->hooks.profileSwitcher) {
        bl->addWidget(m_context->hooks.profileSwitcher(bar));
    }
    column->addWidget(bar);
    m_list = new VaultItemList(m_context, true, this);
    column->addWidget(m_list, 1);

    auto* nav = new QFrame(this);
    nav->setObjectName(QStringLiteral("typeFilterBar"));
    nav->setAutoFillBackground(true);
    QPalette np = nav->palette();
    np.setColor(QPalette::Window, scheme.surfaceContainer);
    nav->setPalette(np);
    auto* nl = new QHBoxLayout(nav);
    nl->setContentsMargins(4, 6, 4, 6);
    nl->setSpacing(2);
    // The order must match typeAtPosition(): the glyph at index i stands for the filter that
    // button i sets.
    const IconGlyph glyphs[] = {icons::gridView,
                                itemTypeIcon(CipherType::login),
                                itemTypeIcon(CipherType::secureNote),
                                itemTypeIcon(CipherType::card),
                                itemTypeIcon(CipherType::identity),
                                itemTypeIcon(CipherType::sshKey)};
    for (int i = 0; i < 6; ++i) {
        auto* b = new QToolButton(nav);
        b->setObjectName(QStringLiteral("destination%1").arg(i));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setIconSize(QSize(22, 22));
        // render() needs the glyph again to draw the icon in another colour, so the button carries
        // its code point.
        b->setProperty("glyph", static_cast<int>(glyphs[i].codePoint));
        QFont f = b->font();
        f.setPixelSize(11);
        b->setFont(f);
        // Qt has already flipped the button's check mark when clicked arrives. Tapping the active
        // type again would leave it unchecked; render() sets the mark from the state instead.
        connect(b, &QToolButton::clicked, this, [this, i] {
            m_vault->filters().setTypeFilter(typeAtPosition(i));
            render(); // keeps the bar right also when the vault is not loaded
        });
        m_destinations.push_back(b);
        nl->addWidget(b);
    }
    column->addWidget(nav);
    connect(m_menu, &QToolButton::clicked, this, &VaultNarrowLayout::openDrawer);
    connect(m_vault.get(), &VaultNotifier::changed, this, &VaultNarrowLayout::render);
    // Comes after all widgets exist, because applyTexts() writes to the title, the menu button and
    // all six destinations and then calls render().
    bindTexts(this, [this](const AppLocalizations& l) { applyTexts(l); });
}

void VaultNarrowLayout::applyTexts(const AppLocalizations& l) {
    m_title->setText(l.vault());
    m_menu->setToolTip(l.vault());
    m_menu->setAccessibleName(l.vault());
    for (int i = 0; i < 6; ++i) {
        const auto type = typeAtPosition(i);
        const QString label = type ? itemTypePluralLabel(*type, l) : l.all();
        m_destinations[static_cast<std::size_t>(i)]->setText(label);
        m_destinations[static_cast<std::size_t>(i)]->setAccessibleName(label);
    }
    render();
}

void VaultNarrowLayout::render() {
    const LoadedStatePtr s = m_vault->currentLoadedState();
    // Without a loaded state the position is 0, so "all" is the one marked.
    const int selected = positionOfType(s ? s->typeFilter : std::nullopt);
    for (int i = 0; i < 6; ++i) {
        QToolButton* b = m_destinations[static_cast<std::size_t>(i)];
        const bool on = i == selected;
        b->setChecked(on);
        const IconGlyph glyph{static_cast<char16_t>(b->property("glyph").toInt())};
        b->setIcon(themedIcon(glyph, on ? &ColorScheme::primary : &ColorScheme::onSurfaceVariant, 22));
    }
}

void VaultNarrowLayout::openDrawer() {
    // A second call while the drawer is open must not stack another scrim and panel over the
    // first.
    if (m_drawerSidebar) {
        return;
    }
    m_scrim = new QWidget(this);
    m_scrim->setObjectName(QStringLiteral("drawerScrim"));
    m_scrim->setAutoFillBackground(true);
    QPalette sp = m_scrim->palette();
    sp.setColor(QPalette::Window, withAlpha(currentScheme().scrim, 110));
    m_scrim->setPalette(sp);
    // The scrim is in no layout, so it gets its size here and again in resizeEvent().
    m_scrim->setGeometry(rect());
    m_scrim->installEventFilter(this);
    m_scrim->show();
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("drawer"));
    panel->setAutoFillBackground(true);
    QPalette pp = panel->palette();
    pp.setColor(QPalette::Window, currentScheme().surfaceContainerLow);
    panel->setPalette(pp);
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(0, 0, 0, 0);
    m_drawerSidebar = new VaultSidebar(m_context, panel);
    pl->addWidget(m_drawerSidebar);
    // At most 304 wide, and at least 56 pixels of scrim stay free to tap: a 400 pixel window gives
    // 304, a 320 pixel window gives 264.
    panel->setGeometry(0, 0, std::min(304, width() - 56), height());
    panel->show();
    panel->raise();
    m_drawerSidebar->setFocus();
    // A key press the focused child ignores travels up to this widget, where the filter sees
    // Escape. Repeated opening is harmless, since Qt keeps one entry per filter object.
    installEventFilter(this);
}

void VaultNarrowLayout::closeDrawer() {
    if (m_drawerSidebar) {
        // The drawer's sidebar and its expanded folders go with it.
        QWidget* panel = m_drawerSidebar->parentWidget();
        panel->hide();
        // closeDrawer() can run while the scrim is handling its mouse release, so panel and scrim
        // are deleted later, not at once. Clearing the pointers now lets openDrawer() build a new
        // drawer immediately.
        panel->deleteLater();
        m_drawerSidebar = nullptr;
    }
    if (m_scrim) {
        m_scrim->hide();
        m_scrim->deleteLater();
        m_scrim = nullptr;
    }
}

void VaultNarrowLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_scrim) {
        m_scrim->setGeometry(rect());
    }
    if (m_drawerSidebar) {
        m_drawerSidebar->parentWidget()->setGeometry(0, 0, std::min(304, width() - 56), height());
    }
}

bool VaultNarrowLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrim && event->type() == QEvent::MouseButtonRelease) {
        closeDrawer();
        return true;
    }
    // The filter stays installed after the drawer closes; the check of m_drawerSidebar then lets
    // Escape go on to whoever else wants it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        m_drawerSidebar) {
        closeDrawer();
        return true;
    }
    return false;
}

} // namespace kelvory
