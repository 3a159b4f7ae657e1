/*
 * Lays out the home screen of the local vault and switches it between side-by-side panes and a
 * list with a drawer as its width crosses kWideFrom. resizeEvent() detects the crossing;
 * applyLayout() then moves the single sidebar between the row and the drawer and sets visibility
 * and widths. The detail pane follows the controller's changed signal rather than the list: it
 * compares the shown id with the current selection and swaps its page when they differ.
 */
#include "shell/standalone/standalone_vault_screen.h"

#include "shell/standalone/add_item_menu_button.h"
#include "shell/standalone/standalone_item_list.h"
#include "shell/standalone/standalone_routes.h"
#include "shell/standalone/standalone_sidebar.h"
#include "shell/standalone/standalone_style.h"

#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/registries.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/keyboard_regions.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/screen_background.h"

#include "session/standalone/standalone_vault_controller.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace kelvory {

namespace {} // namespace

// A layer filled with one colour of the theme. Painted, not set as a palette: the app's style
// sheet restores a widget's earlier palette when it polishes the widget again.
class FilledLayer : public QWidget {
public:
    FilledLayer(std::function<QColor()> color, QWidget* parent)
        : QWidget(parent), m_color(std::move(color)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_color());
    }

private:
    // Called again at each paint, so a changed colour scheme shows at the next repaint without the
    // layer being told.
    std::function<QColor()> m_color;
};

namespace {

// Resolves the selection to an id that can be shown. The result is empty while no state is loaded,
// while nothing is selected, and when the selected id matches no known item, so a vanished item
// brings back the hint.
std::optional<QString> shownSelection(const StandaloneVaultController& controller) {
    const auto state = controller.loadedStandaloneState();
    if (!state || !state->selectedItemId) {
        return std::nullopt;
    }
    // Only an item among the loaded ones, or one the search found, is shown.
    if (const ItemRef item = state->findItem(*state->selectedItemId)) {
        return item->id;
    }
    return std::nullopt;
}

} // namespace

// ---- StandaloneDetailPane ----

StandaloneDetailPane::StandaloneDetailPane(ProviderContainer& container, const RouteRegistry& routes,
                                           QWidget* parent)
    : QWidget(parent), m_controller(container.read(StandaloneVaultControllerProvider)), m_routes(routes),
      m_stack(new QStackedLayout(this)), m_hint(new QLabel(this)) {
    setObjectName(QStringLiteral("StandaloneDetailPane"));
    m_hint->setObjectName(QStringLiteral("selectAnItemHint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    // The first widget added becomes the stack's current one. The hint therefore shows from the
    // start, even though the first render() returns early when nothing is selected (both ids are
    // empty).
    m_stack->addWidget(m_hint);
    connect(m_controller.get(), &StandaloneVaultController::changed, this, &StandaloneDetailPane::render);
    bindTexts(this, [this](const AppLocalizations& l) { m_hint->setText(l.selectAnItem()); });
    render();
}

// Runs once at construction and then on every change signal, whatever changed. With "a" shown, a
// signal that leaves "a" selected stops at the comparison, a move to "b" replaces the page, and a
// cleared selection returns to the hint.
void StandaloneDetailPane::render() {
    const std::optional<QString> id = shownSelection(*m_controller);
    if (id == m_shownId) {
        return; // the shown page follows its item's changes itself
    }
    m_shownId = id;
    if (m_page) {
        m_stack->removeWidget(m_page);
        // Deletion waits for the event loop, because the change may have been set off by code of
        // this very page that is still running.
        m_page->deleteLater();
    }
    if (id) {
        m_page = m_routes.create(StandaloneItemRoute{.id = *id, .page = false}, this);
        m_stack->addWidget(m_page);
        m_stack->setCurrentWidget(m_page);
    } else {
        m_stack->setCurrentWidget(m_hint);
    }
}

// ---- StandaloneVaultScreen ----

StandaloneVaultScreen::StandaloneVaultScreen(ProviderContainer& container, const RouteRegistry& routes,
                                             QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("StandaloneVaultScreen"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_appBar = new QWidget(body);
    m_appBar->setObjectName(QStringLiteral("standaloneAppBar"));
    m_appBar->setMinimumHeight(56);
    auto* bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(4);
    m_drawerButton = new QToolButton(m_appBar);
    m_drawerButton->setObjectName(QStringLiteral("standaloneDrawerButton"));
    m_drawerButton->setProperty(roles::kProperty, QString::fromLatin1(roles::kIconButton));
    m_drawerButton->setIconSize(QSize(24, 24));
    bar->addWidget(m_drawerButton);
    m_appBarTitle = new QLabel(m_appBar);
    m_appBarTitle->setObjectName(QStringLiteral("standaloneAppBarTitle"));
    m_appBarTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = m_appBarTitle->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Medium);
    m_appBarTitle->setFont(titleFont);
    bar->addWidget(m_appBarTitle, 1);
    bar->addWidget(new AddItemMenuButton(container, m_appBar));
    auto* settings = new QToolButton(m_appBar);
    settings->setObjectName(QStringLiteral("standaloneAppBarSettings"));
    settings->setProperty(roles::kProperty, QString::fromLatin1(roles::kIconButton));
    settings->setIconSize(QSize(24, 24));
    bar->addWidget(settings);
    m_drawerButton->setIcon(themedIcon(icons::menu, &ColorScheme::onSurface, 24));
    settings->setIcon(themedIcon(icons::settings, &ColorScheme::onSurface, 24));
    column->addWidget(m_appBar);

    auto* row = new QHBoxLayout;
    // Kept so that applyLayout() can put the sidebar back at index 0, left of its divider.
    m_row = row;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new StandaloneSidebar(container, body);
    row->addWidget(m_sidebar);
    m_sidebarLine = makeDivider(body, Qt::Vertical);
    row->addWidget(m_sidebarLine);
    m_list = new StandaloneItemList(container, body);
    row->addWidget(m_list);
    m_listLine = makeDivider(body, Qt::Vertical);
    row->addWidget(m_listLine);
    m_detail = new StandaloneDetailPane(container, routes, body);
    // The only stretch in the row: at 800 px the pane gets 800 - 220 - 320 = 260 px, less the two
    // dividers.
    row->addWidget(m_detail, 1);
    column->addLayout(row, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenBackground(body));

    // The narrow layout's drawer lies over the whole screen, app bar included; the one sidebar
    // moves into it and back, so nothing of it is built twice.
    m_scrim = new FilledLayer([] { return withAlpha(currentScheme().scrim, 110); }, this);
    m_scrim->setObjectName(QStringLiteral("standaloneDrawerScrim"));
    m_scrim->installEventFilter(this);
    m_scrim->hide();
    m_drawer = new FilledLayer([] { return currentScheme().surfaceContainerLow; }, this);
    m_drawer->setObjectName(QStringLiteral("standaloneDrawer"));
    m_drawer->installEventFilter(this);
    auto* drawerColumn = new QVBoxLayout(m_drawer);
    drawerColumn->setContentsMargins(0, 0, 0, 0);
    m_drawer->hide();

    connect(m_list, &StandaloneItemList::opened, this, &StandaloneVaultScreen::openItem);
    connect(m_drawerButton, &QToolButton::clicked, this,
            [this] { drawerOpen() ? closeDrawer() : openDrawer(); });
    connect(settings, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->push(SettingsRoute{});
        }
    });
    bindTexts(this, [this, settings](const AppLocalizations& l) {
        m_appBarTitle->setText(l.localVault());
        settings->setToolTip(l.settings());
        settings->setAccessibleName(l.settings());
        m_drawerButton->setAccessibleName(l.foldersLabel());
    });
    // m_wide starts as true, so a first resize to a wide size finds no change and skips
    // applyLayout(). This call sets up the wide layout for that case.
    applyLayout();
}

QWidget* StandaloneVaultScreen::drawerScrim() const {
    return m_scrim;
}

bool StandaloneVaultScreen::drawerOpen() const {
    // isVisibleTo() asks whether the drawer itself is hidden, so the answer holds even while the
    // screen is not on display.
    return !m_wide && m_drawer->isVisibleTo(this);
}

void StandaloneVaultScreen::openDrawer() {
    if (m_wide || drawerOpen()) {
        return;
    }
    placeDrawer();
    m_scrim->show();
    m_scrim->raise();
    m_drawer->show();
    // Raised after the scrim, which would otherwise cover the drawer and take its clicks.
    m_drawer->raise();
    // With the focus inside the drawer, an unused Escape travels up to it and reaches
    // eventFilter().
    m_sidebar->setFocus();
}

void StandaloneVaultScreen::closeDrawer() {
    m_drawer->hide();
    m_scrim->hide();
}

void StandaloneVaultScreen::placeDrawer() {
    m_scrim->setGeometry(rect());
    // Leaves at least 56 px of scrim to tap: a 400 px screen gives a 304 px drawer, a 320 px one
    // gives 264.
    m_drawer->setGeometry(0, 0, std::min(304, width() - 56), height());
}

void StandaloneVaultScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Exactly 800 px counts as wide, 799 as narrow.
    const bool wide = event->size().width() >= kWideFrom;
    if (wide != m_wide) {
        m_wide = wide;
        applyLayout();
    }
    // Needed on every resize, not just at a switch of layout, so that an open drawer keeps
    // covering the full height.
    placeDrawer();
}

bool StandaloneVaultScreen::focusNextPrevChild(bool next) {
    // The drawer and the narrow layout keep Qt's own order: their widgets come as they are seen.
    if (m_wide && !drawerOpen() && focusNextInRegions({m_sidebar, m_list, m_detail}, next)) {
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

bool StandaloneVaultScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scrim && event->type() == QEvent::MouseButtonRelease) {
        closeDrawer();
        return true;
    }
    // Keys the sidebar leaves unused reach its drawer.
    if (watched == m_drawer && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeDrawer();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void StandaloneVaultScreen::applyLayout() {
    m_appBar->setVisible(!m_wide);
    if (m_wide) {
        closeDrawer();
        // The index is -1 while the sidebar sits in the drawer. Inserting it takes it out of the
        // drawer's layout and gives it back to the row's parent widget.
        if (m_row->indexOf(m_sidebar) != 0) {
            m_row->insertWidget(0, m_sidebar);
        }
        m_sidebar->setFixedWidth(220);
    } else if (m_drawer->layout()->indexOf(m_sidebar) < 0) {
        m_drawer->layout()->addWidget(m_sidebar);
        // setFixedWidth(220) set both limits, so both are lifted here to let the sidebar fill the
        // drawer.
        m_sidebar->setMinimumWidth(0);
        m_sidebar->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Changing a widget's parent hides it, so the sidebar is shown again after a move. Inside a
    // closed drawer it still stays out of sight.
    m_sidebar->show();
    m_sidebarLine->setVisible(m_wide);
    m_listLine->setVisible(m_wide);
    // The hidden pane keeps following the selection, so it is up to date when the screen becomes
    // wide again.
    m_detail->setVisible(m_wide);
    if (m_wide) {
        m_list->setFixedWidth(320);
    } else {
        // With the fixed width lifted and its neighbours hidden, the list takes the whole row.
        m_list->setMinimumWidth(0);
        m_list->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// In the wide layout the detail pane already follows the selection, so only the narrow one pushes
// a page. Without a navigator above the screen the call does nothing.
void StandaloneVaultScreen::openItem(const QString& id) {
    if (m_wide) {
        return;
    }
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(StandaloneItemRoute{.id = id, .page = true});
    }
}

} // namespace kelvory
