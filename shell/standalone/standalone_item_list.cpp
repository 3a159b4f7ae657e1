/*
 * Keeps a search field, a list of items and a centred hint in step with the standalone vault's
 * controller. Typing and row choices go out to the controller; its changed signal comes back to
 * render, which hands the new state to the model and then picks the page to show from what the
 * model holds, in that order. Scrolling near the end asks the controller for more items. The pane
 * is also a plaintext holder, and it gives up its items by emptying the model.
 */
#include "shell/standalone/standalone_item_list.h"

#include "shell/standalone/standalone_item_model.h"

#include "tools/site_icon/ui/site_icons.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/keyboard_regions.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/progress_ring.h"

#include "platform/run_for.h"
#include "session/plaintext_holders.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("StandaloneItemList");

// The list's keys as Qt's own views have them, each move choosing the row it lands on.
class StandaloneItemListView final : public QListView {
public:
    StandaloneItemListView(std::function<void(const QModelIndex&)> choose, std::function<bool()> nothingOpen)
        : m_choose(std::move(choose)), m_nothingOpen(std::move(nothingOpen)) {}

protected:
    // The keys are offered to handleListKey first, with the stock QListView handling passed along
    // as base for it to call.
    void keyPressEvent(QKeyEvent* event) override {
        const ListKeys keys{.base = [this](QKeyEvent* e) { QListView::keyPressEvent(e); },
                            .open =
                                [this](const QModelIndex& index) {
                                    // The progress row has no id. Answering false keeps it from
                                    // being chosen as if it were an item.
                                    if (index.data(StandaloneItemListModel::IdRole).toString().isEmpty()) {
                                        return false;
                                    }
                                    m_choose(index);
                                    return true;
                                },
                            .nothingOpen = m_nothingOpen};
        // A key that handleListKey does not take still gets the stock handling.
        if (!handleListKey(this, event, keys)) {
            QListView::keyPressEvent(event);
        }
    }

private:
    std::function<void(const QModelIndex&)> m_choose;
    std::function<bool()> m_nothingOpen;
};

} // namespace

// An absent state drops the item rows, the progress row and the selected id in one go. The stacked
// page is left alone here; render picks it anew at the next change.
void StandaloneItemList::letGoOfPlaintext() {
    m_model->setState(std::nullopt);
}

// Counts item rows only, so a progress row, which carries no item, does not stand in the way.
bool StandaloneItemList::holdsNoPlaintext() const {
    return m_model->itemCount() == 0;
}

StandaloneItemList::StandaloneItemList(ProviderContainer& container, QWidget* parent)
    : QWidget(parent),
      PlaintextHolder(*container.read(plaintextHoldersProvider),
                      {QStringLiteral("standalone item list"), HeldVault::standalone, LetGoTurn::screens}),
      m_controller(container.read(StandaloneVaultControllerProvider)), m_search(new QLineEdit(this)),
      m_model(new StandaloneItemListModel(this)) {
    setObjectName(QStringLiteral("StandaloneItemList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_search->setObjectName(QStringLiteral("standaloneSearchField"));
    m_search->setClearButtonEnabled(true);
    addFieldIcon(m_search, themedIcon(icons::search, &ColorScheme::onSurfaceVariant, 20));
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(12, 12, 12, 8);
    searchRow->addWidget(m_search);
    layout->addLayout(searchRow);
    m_stillSearching = new QLabel(this);
    m_stillSearching->setObjectName(QStringLiteral("standaloneStillSearching"));
    m_stillSearching->setTextFormat(Qt::PlainText);
    m_stillSearching->setContentsMargins(16, 0, 16, 6);
    m_stillSearching->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    m_stillSearching->hide();
    layout->addWidget(m_stillSearching);

    auto* body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    // This page must be the first one added: render shows it by index 0 while no vault is loaded.
    m_loading = new ProgressRing(36);
    auto* loadingPage = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(m_loading, 0, Qt::AlignCenter);
    m_stack->addWidget(loadingPage);
    // Choosing by key selects the item but does not emit opened. Only the tapped handler below
    // does, so moving through the rows with the keyboard does not by itself ask the screen to open
    // a page.
    m_view = new StandaloneItemListView(
        [this](const QModelIndex& index) {
            m_controller->selectStandaloneItem(index.data(StandaloneItemListModel::IdRole).toString());
        },
        [this] {
            // A vault that is not loaded counts as nothing open, the same as a loaded one without
            // a selected item.
            const auto state = m_controller->loadedStandaloneState();
            return !state || !state->selectedItemId;
        });
    m_view->setObjectName(QStringLiteral("standaloneItemView"));
    m_view->setModel(m_model);
    // A login with a URI shows its site's icon once it is at hand.
    const auto icons = container.read(siteIconPixmapsProvider);
    // The lambda keeps its own shared pointer to the icon source, so the source lives as long as
    // the delegate. A null pixmap makes the delegate paint the type glyph instead. Only the first
    // URI of a login is looked up.
    m_delegate = new StandaloneItemRowDelegate(m_view, [icons](const VaultItem& item) {
        if (!item.login || item.login->uris.isEmpty()) {
            return QPixmap();
        }
        return icons->pixmapFor(item.login->uris.first(), StandaloneItemRowDelegate::kAvatarSize);
    });
    // The handler does not ask which icon arrived: several rows may show the same site, so all
    // visible rows are painted again.
    connect(icons.get(), &SiteIconPixmaps::iconReady, m_view->viewport(),
            [this] { m_view->viewport()->update(); });
    m_view->setItemDelegate(m_delegate);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setMouseTracking(true);
    // Qt's own selection is off because the tint comes from SelectedRole, which follows the
    // controller's selected id. Two selections could drift apart.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows differ in height (60 px for an item, 52 px for progress), so the view may not measure
    // one and reuse it for the rest.
    m_view->setUniformItemSizes(false);
    m_view->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_view);
    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("standaloneEmptyHint"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    m_stack->addWidget(m_empty);
    layout->addWidget(body, 1);

    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { runFor(this, m_controller->setStandaloneSearch(text), kTag); });
    // Shared by click and activation. It selects first and emits opened afterwards, so a receiver
    // finds the selection already asked for. The progress row, having no id, is ignored.
    const auto tapped = [this](const QModelIndex& index) {
        const QString id = index.data(StandaloneItemListModel::IdRole).toString();
        if (id.isEmpty()) {
            return;
        }
        m_controller->selectStandaloneItem(id);
        emit opened(id);
    };
    connect(m_view, &QListView::clicked, this, tapped);
    connect(m_view, &QListView::activated, this, tapped);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &StandaloneItemList::loadMoreOnScroll);
    connect(m_controller.get(), &StandaloneVaultController::changed, this, &StandaloneItemList::render);
    // The hint's text is chosen in render, not here, so render has to run again whenever the texts
    // are bound.
    bindTexts(this, [this](const AppLocalizations& l) {
        m_search->setPlaceholderText(l.searchVault());
        setFieldName(m_search, l.searchVault());
        m_view->setAccessibleName(l.vault());
        m_stillSearching->setText(l.stillSearching());
        render();
    });
}

bool StandaloneItemList::showsList() const {
    return m_stack->currentWidget() == m_view;
}

// Shows one of three pages: the ring without a loaded state, the list, or the hint.
void StandaloneItemList::render() {
    const auto state = m_controller->loadedStandaloneState();
    // Must come before the item count is read below, or the page would be chosen from the previous
    // rows.
    m_model->setState(state);
    if (!state) {
        m_stillSearching->hide();
        m_stack->setCurrentIndex(0);
        return;
    }
    // A search before the index is whole shows what it found so far, and says so.
    const bool searching = !state->searchQuery.isEmpty() && state->indexing;
    // With no items yet but a page loading, the list is still shown, since its progress row tells
    // that work goes on. While the search index answers, the model has no progress row, so an
    // empty list would be blank; the hint is shown instead.
    if (m_model->itemCount() > 0 || (state->loadingMore && !state->searchesIndex())) {
        m_stillSearching->setVisible(searching);
        m_stack->setCurrentWidget(m_view);
    } else {
        const auto l = AppLocalizations::of(this);
        // The hint itself says that the search goes on, so the label would only repeat it.
        m_stillSearching->hide();
        m_empty->setText(searching                      ? l->stillSearching()
                         : state->searchQuery.isEmpty() ? l->vaultEmpty()
                                                        : l->noSearchResults());
        m_stack->setCurrentWidget(m_empty);
    }
}

void StandaloneItemList::loadMoreOnScroll() {
    const QScrollBar* bar = m_view->verticalScrollBar();
    // With a maximum of 3000 nothing happens below 2600; from 2600 on the next page is asked for.
    if (bar->value() < bar->maximum() - kLoadAheadPixels) {
        return;
    }
    const auto state = m_controller->loadedStandaloneState();
    // One scroll movement can send many value changes. The loadingMore test keeps them from each
    // asking for a page while one is on its way.
    if (!state || !state->hasMore || state->loadingMore || state->searchesIndex()) {
        return;
    }
    runFor(this, m_controller->loadMoreItems(), kTag);
}

} // namespace kelvory
