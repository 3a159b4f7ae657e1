/*
 * Builds the vault's item list pane, keeps it in step with the vault notifier and turns clicks,
 * taps and typing into calls on that notifier. Data flows one way: a handler asks the notifier or
 * its filters for a change, the notifier emits changed, and render() redraws banners, header,
 * action bar, progress and body from the new state. Handlers therefore leave the list and the
 * selection alone and wait for that signal. Opening a URL and quick fill share one chain: look up
 * the row's entry, pass the re-prompt if the item asks for it, fetch the decrypted item, then
 * launch. The bulk actions share one busy state across their three buttons.
 */
#include "shell/vault/vault_item_list.h"

#include "tools/site_icon/ui/site_icons.h"

#include "shell/vault/vault_action.h"
#include "shell/vault/vault_item_model.h"
#include "shell/vault/vault_style.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"

#include "platform/run_for.h"
#include "session/auth/reprompt_controller.h"
#include "session/vault/vault_notifier.h"
#include "tools/uri_scheme_info.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

// The constructor calls this once and keeps the shared pointer, so the pane stays with one
// notifier for its whole life.
std::shared_ptr<VaultNotifier> VaultHomeContext::vault() const {
    return container.read(VaultStateProvider);
}

namespace {

// A strip in the look of a role and tone of kit_roles.h, which colour its glyph and text as well.
QWidget* banner(QWidget* parent, IconGlyph glyph, const char* role, const char* tone, QLabel*& text) {
    // The strip is the parent of both the icon and the label; the label is also handed back
    // through the reference, because its wording is filled in later by applyTexts() or render().
    auto* strip = new QFrame(parent);
    strip->setProperty(roles::kProperty, QString::fromLatin1(role));
    // A caller without a tone passes nullptr, as the pending banner does; fromLatin1 turns that
    // into a null QString.
    strip->setProperty(roles::kToneProperty, QString::fromLatin1(tone));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(makeIconLabel(glyph, 14, strip));
    text = new QLabel(strip);
    // QLabel guesses the format by default; plain text makes sure that wording which looks like
    // markup is shown literally.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QFont f = text->font();
    f.setPixelSize(12);
    text->setFont(f);
    // The stretch gives the label all the width the icon leaves, which is the width its word wrap
    // works with.
    row->addWidget(text, 1);
    return strip;
}

// The button starts without a caption; applyTexts() sets it, so a button added here needs a line
// there too.
QPushButton* actionButton(QWidget* parent, const char* name, IconGlyph glyph, bool destructive) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty(roles::kProperty, destructive ? roles::kDestructiveButton : roles::kTextButton);
    const QColor color = destructive ? currentScheme().error : currentScheme().primary;
    b->setIcon(glyphIcon(glyph, color, 18));
    b->setIconSize(QSize(18, 18));
    return b;
}

QToolButton* iconButton(QWidget* parent, const char* name, IconGlyph glyph, int size, const QColor& color) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setProperty(roles::kProperty, roles::kIconButton);
    b->setIcon(glyphIcon(glyph, color, size));
    b->setIconSize(QSize(size, size));
    b->setAutoRaise(true);
    // The size argument is the glyph's alone. A glyph of 20 pixels still gets a click area of at
    // least 32 by 32.
    b->setMinimumSize(32, 32);
    return b;
}

} // namespace

// The notifier is read through m_context, since the context parameter has already been moved from
// at that point. This relies on m_context being declared before m_vault in the class, as members
// are initialised in declaration order. The body creates all widgets first, then connects, and
// calls applyDensity() and render() last, because those two touch nearly every widget made here.
VaultItemList::VaultItemList(std::shared_ptr<const VaultHomeContext> context, bool pushesItemPage,
                             QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_vault(m_context->vault()),
      m_pushesItemPage(pushesItemPage) {
    setObjectName(QStringLiteral("VaultItemList"));
    const ColorScheme& scheme = currentScheme();

    m_offlineBanner = banner(this, vaultIcons::cloudOff, roles::kBanner, roles::kToneOrange, m_offlineText);
    m_offlineBanner->setObjectName(QStringLiteral("offlineBanner"));
    m_pendingBanner = banner(this, icons::sync, roles::kPendingBanner, nullptr, m_pendingText);
    m_pendingBanner->setObjectName(QStringLiteral("pendingChangesBanner"));
    m_pendingText->setObjectName(QStringLiteral("pendingChangesText"));

    // Header: the search row, or the selection row in selection mode.
    m_header = new QStackedWidget(this);
    auto* searchRow = new QWidget(m_header);
    m_search = new QLineEdit(searchRow);
    m_search->setObjectName(QStringLiteral("vaultSearchField"));
    addFieldIcon(m_search, themedIcon(icons::search, &ColorScheme::onSurfaceVariant, 20));
    m_clearSearch = m_search->addAction(themedIcon(icons::clear, &ColorScheme::onSurfaceVariant, 18),
                                        QLineEdit::TrailingPosition);
    m_clearSearch->setObjectName(QStringLiteral("clearSearch"));
    m_density =
        iconButton(searchRow, "densityToggle", vaultIcons::densityMedium, 20, scheme.onSurfaceVariant);
    Row{Cell{m_search, 1}, m_density}.margins(8, 8, 8, 4).spacing(4).attachTo(searchRow);
    auto* selectionRow = new QWidget(m_header);
    m_clearSelection = iconButton(selectionRow, "clearSelection", icons::close, 20, scheme.onSurface);
    m_selectedCount = new QLabel(selectionRow);
    m_selectedCount->setObjectName(QStringLiteral("selectedCount"));
    m_selectedCount->setTextFormat(Qt::PlainText);
    QFont bold = m_selectedCount->font();
    bold.setWeight(QFont::DemiBold);
    m_selectedCount->setFont(bold);
    m_selectAll = new QPushButton(selectionRow);
    m_selectAll->setObjectName(QStringLiteral("selectAll"));
    m_selectAll->setProperty(roles::kProperty, roles::kTextButton);
    Row{m_clearSelection, Cell{m_selectedCount, 1}, m_selectAll}
        .margins(4, 8, 8, 4)
        .spacing(4)
        .attachTo(selectionRow);
    // The order of these two calls fixes the page numbers render() uses: 0 is the search row, 1
    // the selection row.
    m_header->addWidget(searchRow);
    m_header->addWidget(selectionRow);
    // A fixed vertical policy keeps the stack at its hint's height, so spare height goes to the
    // body below.
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_actionBar = new QWidget(this);
    m_actionBar->setObjectName(QStringLiteral("selectionActionBar"));
    m_trash = actionButton(m_actionBar, "moveToTrash", icons::deleteIcon, true);
    m_restore = actionButton(m_actionBar, "restoreSelected", icons::restore, false);
    m_deleteForever = actionButton(m_actionBar, "deleteForever", icons::deleteForever, true);
    Row{Stretch{1}, m_trash, m_restore, m_deleteForever}.margins(8, 0, 8, 4).attachTo(m_actionBar);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("decryptionProgress"));
    // The state's progress is a fraction from 0 to 1, while the bar takes integers; a range of
    // 1000 gives steps of a tenth of a percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);

    m_body = new QStackedWidget(this);
    m_loading = new QWidget(m_body);
    Column{Stretch{1}, Cell{new ProgressRing(36, m_loading), 0, Qt::AlignHCenter}, Stretch{1}}.attachTo(
        m_loading);
    m_error = new QWidget(m_body);
    m_error->setObjectName(QStringLiteral("VaultLoadErrorView"));
    QLabel* errorIcon = makeIconLabel(icons::errorOutline, 48, m_error, roles::kError);
    m_errorTitle = new QLabel(m_error);
    m_errorTitle->setTextFormat(Qt::PlainText);
    m_errorTitle->setProperty(roles::kProperty, roles::kTitle);
    m_errorTitle->setAlignment(Qt::AlignHCenter);
    m_errorMessage = new QLabel(m_error);
    m_errorMessage->setObjectName(QStringLiteral("loadErrorMessage"));
    m_errorMessage->setTextFormat(Qt::PlainText);
    m_errorMessage->setProperty(roles::kProperty, roles::kMuted);
    m_errorMessage->setAlignment(Qt::AlignHCenter);
    m_errorMessage->setWordWrap(true);
    m_retry = new QPushButton(m_error);
    m_retry->setObjectName(QStringLiteral("retryLoad"));
    m_retry->setProperty(roles::kProperty, roles::kOutlinedButton);
    m_retry->setIcon(themedIcon(icons::sync, &ColorScheme::primary, 18));
    Column{
        Stretch{1}, Cell{errorIcon, 0, Qt::AlignHCenter}, Space{12},  m_errorTitle, Space{4}, m_errorMessage,
        Space{16},  Cell{m_retry, 0, Qt::AlignHCenter},   Stretch{1},
    }
        .margins(24)
        .spacing(0)
        .attachTo(m_error);
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("emptyListText"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setProperty(roles::kProperty, roles::kMuted);
    m_empty->setWordWrap(true);
    // A blank page for a state that is neither loaded, failed nor loading.
    m_nothing = new QWidget(m_body);
    m_list = new VaultItemListView(m_body);
    m_list->setObjectName(QStringLiteral("vaultItemListView"));
    m_model = new VaultItemListModel(m_vault, this);
    m_list->setModel(m_model);
    const auto siteIcons = m_context->container.read(siteIconPixmapsProvider);
    // The lambda holds its own shared pointer to the icon source, so the source lives as long as
    // the delegate keeps the lookup. It dereferences firstUri, so it may be called only for an
    // entry that has one.
    m_list->rowDelegate()->setIconLookup([siteIcons](const VaultItemSummary& entry, int size) {
        return siteIcons->pixmapFor(*entry.firstUri, size);
    });
    // The whole viewport is repainted, as the handler does not work out which rows show the new
    // icon. With the viewport as context object the connection ends when the viewport is
    // destroyed.
    connect(siteIcons.get(), &SiteIconPixmaps::iconReady, m_list->viewport(),
            [this] { m_list->viewport()->update(); });
    // The casts are needed because a braced list in a range-for must have one element type;
    // without them the label and the list view would not match QWidget*. The order of the pages is
    // free, as render() picks them by pointer.
    for (QWidget* w :
         {m_loading, m_error, static_cast<QWidget*>(m_empty), m_nothing, static_cast<QWidget*>(m_list)}) {
        m_body->addWidget(w);
    }
    Column{m_offlineBanner, m_pendingBanner, m_header, m_actionBar, m_progress, Cell{m_body, 1}}
        .margins(0)
        .spacing(0)
        .attachTo(this);

    // The search text lives in the home's controller and in the state; the field edits both.
    if (m_context->search) {
        m_search->setText(m_context->search->text());
        connect(m_context->search, &SearchController::textChanged, this, [this](const QString& text) {
            // Typing comes back here through the controller with the text the field already holds.
            // Setting it again would move the cursor to the end and drop the undo history, so only
            // a differing text is written.
            if (m_search->text() != text) {
                m_search->setText(text);
            }
            m_clearSearch->setVisible(!text.isEmpty());
        });
        connect(m_context->search, &SearchController::focusRequested, this, [this] {
            m_search->setFocus();
            m_search->selectAll();
        });
    }
    m_clearSearch->setVisible(!m_search->text().isEmpty());
    // textEdited fires for the user's edits only, not for setText() or clear(). Text written by
    // the controller's handler above thus does not come round through this one.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_clearSearch->setVisible(!text.isEmpty());
        if (m_context->search) {
            m_context->search->setText(text);
        }
        m_vault->filters().setSearchQuery(text);
    });
    connect(m_clearSearch, &QAction::triggered, this, [this] {
        // clear() does not emit textEdited, so the three steps of the edit handler are repeated
        // here: hide the clear action, empty the controller, reset the vault's query.
        m_search->clear();
        m_clearSearch->setVisible(false);
        if (m_context->search) {
            m_context->search->setText(QString());
        }
        m_vault->filters().setSearchQuery(QString());
    });
    connect(m_density, &QToolButton::clicked, this, [this] {
        // The click changes nothing in the pane itself; icon, tooltip and row height follow when
        // the watch hook below calls applyDensity(). Both hooks are optional and are tested before
        // use.
        if (m_context->hooks.toggleCompactView) {
            m_context->hooks.toggleCompactView();
        }
    });
    if (m_context->hooks.watchCompactView) {
        m_context->hooks.watchCompactView(this, [this] { applyDensity(); });
    }
    connect(m_clearSelection, &QToolButton::clicked, this, [this] { m_vault->filters().clearSelection(); });
    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_vault->filters().selectAllFiltered(); });
    connect(m_trash, &QPushButton::clicked, this, &VaultItemList::trashSelectedItems);
    connect(m_restore, &QPushButton::clicked, this, &VaultItemList::restoreSelectedItems);
    connect(m_deleteForever, &QPushButton::clicked, this, &VaultItemList::deleteSelectedItemsForever);
    // No page switch is needed here: render() moves between the error, loading and list pages as
    // the state changes.
    connect(m_retry, &QPushButton::clicked, this,
            [this] { runFor(this, m_vault->loadVault(), QStringLiteral("VaultItemList")); });

    connect(m_list, &VaultItemListView::rowTapped, this, [this](const QModelIndex& index) {
        onVaultItemRowTap(index.data(VaultItemListModel::IdRole).toString());
    });
    // Reaching a row only loads its detail. Unlike a tap it neither pushes the item page nor
    // toggles the selection.
    connect(m_list, &VaultItemListView::rowReached, this, [this](const QModelIndex& index) {
        runFor(this, m_vault->loadItemDetail(index.data(VaultItemListModel::IdRole).toString()),
               QStringLiteral("VaultItemList"));
    });
    // A long press starts a selection with this row. Once selection mode is on it does nothing, so
    // it cannot deselect a row; a tap does that.
    connect(m_list, &VaultItemListView::rowLongPressed, this, [this](const QModelIndex& index) {
        if (!m_model->selectionMode()) {
            m_vault->filters().toggleSelection(index.data(VaultItemListModel::IdRole).toString());
        }
    });
    connect(m_list, &VaultItemListView::headerTapped, this, &VaultItemList::tapHeader);
    connect(m_list, &VaultItemListView::actionTriggered, this,
            [this](const QModelIndex& index, RowAction action) {
                const QString id = index.data(VaultItemListModel::IdRole).toString();
                // Every action other than openUrl ends up in quick fill, so a new RowAction value
                // needs its own branch here.
                action == RowAction::openUrl ? openEntryUrl(id) : quickFillEntry(id);
            });
    // A view with uniform sizes takes one measured height for all rows, which does not fit a list
    // that mixes folder headers with items. Uniform sizes are therefore on only while the list is
    // not grouped.
    connect(m_model, &VaultItemListModel::groupingChanged, this,
            [this](bool grouped) { m_list->setUniformItemSizes(!grouped); });
    // The signal reports later changes only; this line takes over the grouping the model already
    // has.
    m_list->setUniformItemSizes(!m_model->grouped());
    connect(m_vault.get(), &VaultNotifier::changed, this, &VaultItemList::render);
    connect(m_vault.get(), &VaultNotifier::writesRejected, this, &VaultItemList::reportRejectedWrites);

    bindTexts(this, [this](const AppLocalizations& l) { applyTexts(l); });
    applyDensity();
    // The notifier may have held a state long before this pane existed, and changed tells only of
    // later ones, so the first picture is drawn by hand.
    render();
}

// Sets the fixed captions, then calls applyDensity() and render(), because the density tooltip,
// the counts, the empty text and the failure text are made there from the same catalogue. Without
// these calls they would keep their former language.
void VaultItemList::applyTexts(const AppLocalizations& l) {
    m_offlineText->setText(l.offlineModeBanner());
    m_search->setPlaceholderText(l.searchVault());
    setFieldName(m_search, l.searchVault());
    m_clearSearch->setText(l.clearField());
    m_clearSelection->setToolTip(l.clearSelectionLabel());
    m_clearSelection->setAccessibleName(l.clearSelectionLabel());
    m_selectAll->setText(l.selectAll());
    m_trash->setText(l.moveToTrashLabel());
    m_restore->setText(l.restore());
    m_deleteForever->setText(l.deleteForever());
    m_errorTitle->setText(l.syncError());
    m_retry->setText(l.retry());
    m_list->setAccessibleName(l.vault());
    applyDensity();
    render();
}

// Icon and tooltip are set on each call, but the rows are measured again only if the delegate's
// density really differs. A call from applyTexts() with unchanged density thus costs no relayout.
void VaultItemList::applyDensity() {
    const bool compact = m_context->compactView();
    const auto l = AppLocalizations::of(this);
    m_density->setIcon(compact ? themedIcon(vaultIcons::densitySmall, &ColorScheme::primary, 20)
                               : themedIcon(vaultIcons::densityMedium, &ColorScheme::onSurfaceVariant, 20));
    // The tooltip names the view the toggle switches to.
    const QString tip = compact ? l->expandedView() : l->compactView();
    m_density->setToolTip(tip);
    m_density->setAccessibleName(tip);
    if (m_list->rowDelegate()->compact() != compact) {
        m_list->rowDelegate()->setCompact(compact);
        // A view with uniform rows keeps the height it measured first: make it measure again.
        const bool uniform = m_list->uniformItemSizes();
        m_list->setUniformItemSizes(!uniform);
        // The flag ends as it was, so a grouped list stays non-uniform after the switch.
        m_list->setUniformItemSizes(uniform);
        m_list->relayout();
    }
}

// Redraws the pane from the notifier's current state. It sets every part from that state rather
// than from what was shown before, so it may be called at any time and any number of times once
// the widgets exist.
void VaultItemList::render() {
    const VaultState state = m_vault->state();
    const auto* loaded = std::get_if<LoadedStatePtr>(&state);
    const auto l = AppLocalizations::of(this);
    // Null in every state but the loaded one. The conditions below test s first, which hides
    // banners, action bar and progress and brings back the search row while nothing is loaded.
    const LoadedStatePtr s = loaded ? *loaded : nullptr;
    m_offlineBanner->setVisible(s && s->fromCache);
    // Rows no account can claim are told beside the waiting ones: they are the user's edits
    // too, and kept, yet no sync will ever send them.
    m_pendingBanner->setVisible(s && (s->pendingWrites > 0 || s->unclaimableWrites > 0));
    // With 2 pending and 1 unclaimable write the banner shows two lines; if one of the counts is
    // 0, its line is left out.
    if (s && (s->pendingWrites > 0 || s->unclaimableWrites > 0)) {
        QStringList lines;
        if (s->pendingWrites > 0) {
            lines << l->pendingChangesCount(s->pendingWrites);
        }
        if (s->unclaimableWrites > 0) {
            lines << l->offlineChangesWithoutAccount(s->unclaimableWrites);
        }
        m_pendingText->setText(lines.join(QLatin1Char('\n')));
    }
    // Selection mode is not stored in the pane: it lasts exactly as long as the state has selected
    // ids. Deselecting the last item therefore brings the search row back and hides the action
    // bar.
    const bool selectionMode = s && !s->selectedIds.isEmpty();
    m_header->setCurrentIndex(selectionMode ? 1 : 0);
    m_actionBar->setVisible(selectionMode);
    if (selectionMode) {
        m_selectedCount->setText(l->selectedCount(s->selectedIds.size()));
        // The trash view swaps the actions: outside it only the move to trash is offered, inside
        // it restore and permanent deletion.
        m_trash->setVisible(!s->showTrash);
        m_restore->setVisible(s->showTrash);
        m_deleteForever->setVisible(s->showTrash);
    }
    // The bar waits for the first entries; before that it stays hidden even if progress is below
    // 1. A progress of 0.25 then sets the value to 250 of 1000.
    const bool filling = s && s->decryptProgress < 1.0 && !s->entries.isEmpty();
    m_progress->setVisible(filling);
    if (filling) {
        m_progress->setValue(static_cast<int>(s->decryptProgress * 1000));
    }
    if (s) {
        if (s->filteredEntries().isEmpty()) {
            // Only the search query decides the wording: with a query the text speaks of no
            // results, without one of an empty vault.
            m_empty->setText(s->searchQuery.isEmpty() ? l->vaultEmpty() : l->noSearchResults());
            m_body->setCurrentWidget(m_empty);
        } else {
            m_body->setCurrentWidget(m_list);
        }
    } else if (const auto* error = std::get_if<VaultErrorState>(&state)) {
        m_errorMessage->setText(failureText(*l, error->failure));
        m_body->setCurrentWidget(m_error);
    } else if (std::holds_alternative<VaultLoadingState>(state)) {
        m_body->setCurrentWidget(m_loading);
    } else {
        m_body->setCurrentWidget(m_nothing);
    }
}

void VaultItemList::reportRejectedWrites(const QList<RejectedWrite>& writes) {
    // The message needs a host to appear in. Leaving here also skips rejectedWritesShown(), so the
    // notifier is not told that the user has seen them.
    SnackBarHost* host = SnackBarHost::of(this);
    if (!host || writes.isEmpty()) {
        return; // not shown: the next load reports them again
    }
    const auto l = AppLocalizations::of(this);
    // A 404 is an item deleted on another device since the edit; any other refusal is the
    // server's own.
    const auto deleted = [](const RejectedWrite& w) { return w.status == 404; };
    QString text;
    // A single write gets a sentence of its own, with the status code if it was not a 404. Several
    // are joined into one message: for A with 404 and B with 409 it gives the count 2 and both
    // names, each with its kind of refusal, but no code.
    if (writes.size() == 1) {
        const RejectedWrite& w = writes.first();
        text = deleted(w) ? l->offlineChangeDeletedElsewhere(w.name)
                          : l->offlineChangeRejected(w.name, QString::number(w.status));
    } else {
        QStringList names;
        for (const RejectedWrite& w : writes) {
            names << (deleted(w) ? l->offlineRefusalDeletedElsewhere(w.name)
                                 : l->offlineRefusalByServer(w.name));
        }
        text = l->offlineChangesNotSaved(writes.size(), names.join(QStringLiteral(", ")));
    }
    // An edit the user made and lost: the message stays as long as a failed save's.
    host->showError(text, kSnackBarSaveErrorMs);
    // Comes after showError() on purpose: the writes are acknowledged only once their message has
    // been handed to the host.
    runFor(this, m_vault->rejectedWritesShown(writes), QStringLiteral("VaultItemList"));
}

// Returns null if the model has no row for the id. The pointer comes out of the model's row, so
// callers read or copy what they need at once and do not keep it across a wait.
const VaultItemSummary* VaultItemList::entryOf(const QString& id) const {
    const int row = m_model->rowOfId(id);
    return row < 0 ? nullptr : m_model->rowAt(row).entry;
}

void VaultItemList::onVaultItemRowTap(const QString& id) {
    // In selection mode a tap only adds or removes the row; no detail is loaded and no page opens.
    if (m_model->selectionMode()) {
        m_vault->filters().toggleSelection(id);
        return;
    }
    // The load is started but not waited for, so the page below is pushed without delay. Without a
    // navigator the detail is still loaded.
    runFor(this, m_vault->loadItemDetail(id), QStringLiteral("VaultItemList"));
    if (m_pushesItemPage) {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->push(m_context->routes.create(ItemDetailRoute{.id = id}, nullptr));
        }
    }
}

// Shows the tapped header's folder. The search is dropped first, in field, controller and vault,
// as a query left in place would go on narrowing the folder's items. The vault's query must be
// reset explicitly, since clearing the field does not reach the edit handler.
void VaultItemList::tapHeader(const QModelIndex& index) {
    const QString folderId = index.data(VaultItemListModel::FolderIdRole).toString();
    m_search->clear();
    m_clearSearch->setVisible(false);
    if (m_context->search) {
        m_context->search->setText(QString());
    }
    m_vault->filters().setSearchQuery(QString());
    m_vault->filters().setFolderFilter(folderId);
}

namespace {
// Runs then at once if ask is false, otherwise only after verifyUser() has returned true. The
// function is taken by value so that it lives in the coroutine's frame while the user answers;
// container is a reference and must outlive that wait.
QCoro::Task<> repromptThen(ProviderContainer& container, QWidget* owner, bool ask,
                           std::function<QCoro::Task<>()> then) {
    if (ask) {
        const Steps step(owner);
        const auto reprompt = container.read(RepromptProvider);
        const bool verified = co_await step(reprompt->verifyUser(QPointer<QObject>(owner)));
        if (!verified) {
            co_return;
        }
    }
    co_await then();
}
} // namespace

void VaultItemList::afterReprompt(const QString& id, std::function<void()> then) {
    // An id without a row in the model is dropped silently, so neither the prompt nor the action
    // starts.
    const VaultItemSummary* entry = entryOf(id);
    if (!entry) {
        return;
    }
    const bool ask = isRepromptProtected(entry->reprompt);
    // Wraps the plain function as a coroutine to suit repromptThen(). A lambda coroutine reads its
    // captures from the closure, not from its own frame; here the closure sits in repromptThen()'s
    // by-value parameter until the co_await on it is done.
    std::function<QCoro::Task<>()> step = [then = std::move(then)]() -> QCoro::Task<> {
        then();
        co_return;
    };
    runFor(this, repromptThen(m_context->container, this, ask, std::move(step)),
           QStringLiteral("VaultItemList"));
}

namespace {
// Serves both row actions: a uri means open that address, nullopt means quick fill. Pointer, id
// and uri are taken by value, as the caller's variables may be gone when the fetch resumes.
QCoro::Task<> launchAfterFetch(std::shared_ptr<VaultNotifier> vault, ProviderContainer& container,
                               QWidget* owner, QString id, std::optional<QString> uri) {
    const Steps step(owner);
    const std::optional<VaultItem> item = co_await step(vault->getItemDetail(id));
    // Without a detail there is nothing to fill in, so nothing is launched, not even a URI that is
    // already known.
    if (!item) {
        co_return;
    }
    const auto launch = container.read(itemLaunchActionsProvider);
    if (uri) {
        // Open URL: the URI the row showed, with the decrypted login for a fill after launch.
        if (launch->openUriAndAutofill) {
            launch->openUriAndAutofill(owner, *uri, item->login);
        }
        co_return;
    }
    // Empty for an item without a login and for a login without URIs; both then go to autofillItem
    // as a whole item.
    const std::optional<QString> first = item->login && !item->login->uris.isEmpty()
                                             ? std::optional<QString>(item->login->uris.first())
                                             : std::nullopt;
    // The scheme of the first URI chooses the way: those marked autofillAfterLaunch are opened and
    // filled, the rest go to autofillItem. If openUriAndAutofill is unset for a marked scheme,
    // nothing happens; there is no fallback to autofillItem.
    if (first && uriSchemeInfoFor(*first).autofillAfterLaunch) {
        if (launch->openUriAndAutofill) {
            launch->openUriAndAutofill(owner, *first, item->login);
        }
    } else if (launch->autofillItem) {
        launch->autofillItem(owner, *item);
    }
}
} // namespace

void VaultItemList::openEntryUrl(const QString& id) {
    const VaultItemSummary* entry = entryOf(id);
    if (!entry || !entry->firstUri) {
        return;
    }
    // Copied before the re-prompt, so the address opened is the one the row had when the action
    // was chosen, even if the model changes meanwhile.
    const QString uri = *entry->firstUri;
    afterReprompt(id, boundTo(this, [this, id, uri] {
                      runFor(this, launchAfterFetch(m_vault, m_context->container, this, id, uri),
                             QStringLiteral("VaultItemList"));
                  }));
}

// Needs no URI on the row, unlike openEntryUrl(), since an item can also be filled without opening
// an address. An unknown id is caught in afterReprompt().
void VaultItemList::quickFillEntry(const QString& id) {
    afterReprompt(id, boundTo(this, [this, id] {
                      runFor(this, launchAfterFetch(m_vault, m_context->container, this, id, std::nullopt),
                             QStringLiteral("VaultItemList"));
                  }));
}

// Disables all three buttons together, so that a second bulk action cannot be clicked while one
// runs, but marks only the given button as busy. The call that ends the run must name the same
// button, or its mark would stay.
void VaultItemList::setBulkBusy(QPushButton* button, bool busy) {
    for (QPushButton* b : {m_trash, m_restore, m_deleteForever}) {
        b->setEnabled(!busy);
    }
    button->setProperty("busy", busy);
}

void VaultItemList::trashSelectedItems() {
    setBulkBusy(m_trash, true);
    const auto idle = [this] { setBulkBusy(m_trash, false); };
    // idle is handed over twice, directly and through vaultFailureSnack(), so that success and
    // failure both end the busy state.
    runFor(this, m_vault->moveManyToTrash(), idle, vaultFailureSnack(this, idle));
}

namespace {
// One id after the other; a failure stops the run, the items restored before it stay restored
// and the selection stays. Only a run that got through clears the selection.
QCoro::Task<> restoreEach(std::shared_ptr<VaultNotifier> vault, QStringList ids) {
    // Both parameters are held by value in the coroutine's frame, which keeps the notifier alive
    // and the loop over ids valid across each co_await.
    for (const QString& id : ids) {
        co_await vault->restoreItem(id);
    }
    vault->filters().clearSelection();
}
} // namespace

void VaultItemList::restoreSelectedItems() {
    const auto s = m_vault->currentLoadedState();
    if (!s || s->selectedIds.isEmpty()) {
        return;
    }
    QStringList ids(s->selectedIds.begin(), s->selectedIds.end());
    // Sorting makes the order depend on the ids alone. It matters because a run stops at its first
    // failure: for c, a, b the order is a, b, c, and if b fails, a is restored and c is not tried.
    ids.sort();
    setBulkBusy(m_restore, true);
    const auto idle = [this] { setBulkBusy(m_restore, false); };
    runFor(this, restoreEach(m_vault, ids), idle, vaultFailureSnack(this, idle));
}

void VaultItemList::deleteSelectedItemsForever() {
    const auto s = m_vault->currentLoadedState();
    Navigator* navigator = Navigator::of(this);
    // Without a navigator the question cannot be shown, and nothing is deleted without a yes.
    if (!s || s->selectedIds.isEmpty() || !navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    ConfirmDialog::ask(
        *navigator, l->deleteForever(), l->confirmPermanentDeleteItemsCount(s->selectedIds.size()),
        l->deleteForever(), true, boundTo(this, [this](bool yes) {
            if (!yes) {
                return;
            }
            // The buttons turn busy only after the yes, so a refused dialog leaves nothing to
            // undo.
            setBulkBusy(m_deleteForever, true);
            const auto idle = [this] { setBulkBusy(m_deleteForever, false); };
            runFor(this, m_vault->deleteSelectedPermanently(), idle, vaultFailureSnack(this, idle));
        }));
}

} // namespace kelvory
