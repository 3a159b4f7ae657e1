/*
 * Shows one vault item in a widget that follows the vault. The page listens to the vault notifier
 * and looks its item up by id in each loaded state; it then builds or updates the view, or puts a
 * loading or hint placeholder in its place. The view keeps its own copy of the item and renders it
 * into fixed blocks plus a section chosen by type. Copy, reveal and edit run as coroutines that
 * first pass the re-prompt gate, whose answer is remembered for the item's id. Changes to the
 * revealed keys lead back to the one render method.
 */
#include "shell/item/item_detail_view.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/widgets/loading_page.h"
#include "shell/item/attachments_section.h"
#include "shell/item/card_detail_section.h"
#include "shell/item/copied_badge.h"
#include "shell/item/custom_fields_section.h"
#include "shell/item/identity_detail_section.h"
#include "shell/item/item_detail_header.h"
#include "shell/item/item_detail_sections.h"
#include "shell/item/item_view_platform.h"
#include "shell/item/item_view_support.h"
#include "shell/item/login_detail_section.h"
#include "shell/item/notes_detail_section.h"
#include "shell/item/ssh_key_detail_section.h"
#include "shell/item/tag_chips.h"

#include "core/clipboard_service.h"
#include "platform/async.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"
#include "session/auth/reprompt_controller.h"
#include "session/vault/vault_notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kelvory {

using namespace itemview;

namespace {
const QString kDetailTag = QStringLiteral("ItemDetailView");

// The section that shows an item's type part, or none when the item lacks that part (a secure
// note always has one: its notes).
// A piece leaves the view at once and is deleted once the event loop is back: the change may
// come from one of its own buttons.
template <typename W> void retire(W*& widget) {
    // The pointer comes by reference and ends null, so a second call does nothing and the render
    // code can test it to decide whether to build a new piece.
    if (widget) {
        widget->hide();
        // Losing the parent also takes the widget out of its layout at once, so positions in the
        // column are right for whatever is inserted next. From here on no parent deletes it;
        // deleteLater does.
        widget->setParent(nullptr);
        widget->deleteLater();
        widget = nullptr;
    }
}

// Both the type and the matching part must be there: a card item without card data gives nullopt,
// and the view then shows no type section for it.
std::optional<CipherType> sectionKindOf(const VaultItem& item) {
    switch (item.type) {
    case CipherType::login:
        return item.login ? std::optional(item.type) : std::nullopt;
    case CipherType::card:
        return item.card ? std::optional(item.type) : std::nullopt;
    case CipherType::identity:
        return item.identity ? std::optional(item.type) : std::nullopt;
    case CipherType::sshKey:
        return item.sshKey ? std::optional(item.type) : std::nullopt;
    case CipherType::secureNote:
        return item.type;
    }
    return std::nullopt;
}
} // namespace

// The fixed blocks are built once here; the type section, tags and attachments are made during
// rendering. The text binding comes last because its callback renders, and rendering uses the
// header, badge, notes, slots and custom fields without null checks.
ItemDetailView::ItemDetailView(ProviderContainer& container, VaultItem item, EditAction edit, bool page,
                               QWidget* parent)
    : QWidget(parent), m_container(container), m_vault(container.read(VaultStateProvider)),
      m_timers(container.read(timerFactoryProvider)), m_item(std::move(item)), m_edit(std::move(edit)) {
    setObjectName(QStringLiteral("ItemDetailView"));
    setProperty("page", page);
    ScrollPage scroll(this);
    scroll.name("itemDetailScroll");
    QWidget* content = scroll.content();
    content->setObjectName(QStringLiteral("itemDetailContent"));

    HeaderActions headerActions;
    headerActions.edit = [this] { runFor(this, editWithReprompt(), kDetailTag); };
    headerActions.gate = [this] { return ensureRepromptVerified(); };
    headerActions.toggleFavorite = [this] { return toggleFavorite(); };
    m_header = new ItemDetailHeader(container, std::move(headerActions), content);
    m_badge = new CopiedBadge(content);
    m_badge->hide();

    m_notes = new QWidget(content);
    m_notes->setObjectName(QStringLiteral("notesBlock"));
    m_notesLabel = makeSectionLabel(m_notes, QString(), "notesLabel");
    m_notesText = selectableLabel(m_notes, QString(), "notesText");
    Column{m_notesLabel, m_notesText}.margins(0).spacing(4).attachTo(m_notes);
    // Tags and attachments are replaced while the view lives. Each has a permanent slot in the
    // column, so a new widget lands in the same place as the one it replaces.
    m_tagsSlot = Column{}.make();
    std::function<QCoro::Task<bool>()> gate = [this] { return ensureRepromptVerified(); };
    m_customFields = new CustomFieldsDetailSection(container, gate, content);
    m_attachmentsSlot = Column{}.make();
    // The order matters beyond looks: the header is at index 0 and the mark at index 1, and the
    // type section is later inserted at index 2, ahead of the notes. A widget added before the
    // notes means adjusting that index.
    m_column =
        Column{
            m_header,       Cell{m_badge, 0, Qt::AlignLeft},
            m_notes,        m_tagsSlot,
            m_customFields, m_attachmentsSlot,
            Stretch{1},
        }
            .margins(20)
            .spacing(12)
            .attachTo(content);
    Column{scroll.finish()}.margins(0).attachTo(this);

    bindTexts(this, [this](const AppLocalizations&) { renderContent(); });
}

ItemDetailView::~ItemDetailView() = default;

// A newer copy of the same item keeps the revealed keys and the passed verification; an item with
// another id loses both before anything is rendered, so no value of it appears already revealed.
void ItemDetailView::setItem(VaultItem item) {
    // Compared before the move below, which overwrites the old id.
    const bool another = item.id != m_item.id;
    m_item = std::move(item);
    if (another) {
        m_revealed.clear();
        m_verified = false;
        m_verifiedItemId.reset();
        m_customFields->resetReveal();
        if (m_typeSection) {
            m_typeSection->resetReveal();
        }
        // The files decrypted for the previous item go with its section.
        retire(m_attachments);
    }
    renderContent();
    emit stateChanged();
}

// Can run any number of times: the fixed blocks are refilled, the type section is rebuilt only
// when its kind changes, and the tag chips are rebuilt on every call.
void ItemDetailView::renderContent() {
    m_header->setItem(m_item);
    m_badge->setVisible(m_copiedKey.has_value());

    const std::optional<CipherType> kind = sectionKindOf(m_item);
    // Two empty optionals compare equal, so an item without a type part causes no rebuild. If a
    // login loses its login part, the kind goes from login to nullopt: the old section is retired
    // and none replaces it.
    if (kind != m_typeSectionType) {
        retire(m_typeSection);
        m_typeSectionType = kind;
        QWidget* content = m_header->parentWidget();
        DetailActions actions;
        actions.gate = [this] { return ensureRepromptVerified(); };
        actions.copy = [this](const QString& value, const QString& key) {
            runFor(this, copyFieldWithReprompt(value, key), kDetailTag);
        };
        actions.toggleReveal = [this](const QString& key) {
            runFor(this, toggleFieldReveal(key), kDetailTag);
        };
        actions.openUri = [this](QString uri) -> QCoro::Task<> {
            auto platform = m_container.read(itemViewPlatformProvider);
            QPointer<QWidget> context(this);
            // A copy, because the coroutine can be suspended while setItem replaces m_item. An
            // item without a login part gives an empty one.
            const ItemLogin login = m_item.login.value_or(ItemLogin{});
            co_await platform->openUriAndAutofill(context, std::move(uri), login);
        };
        if (kind) {
            switch (*kind) {
            case CipherType::login:
                m_typeSection = new LoginDetailSection(m_container, actions, content);
                break;
            case CipherType::card:
                m_typeSection = new CardDetailSection(actions, content);
                break;
            case CipherType::identity:
                m_typeSection = new IdentityDetailSection(actions, content);
                break;
            case CipherType::sshKey:
                m_typeSection = new SshKeyDetailSection(actions, content);
                break;
            case CipherType::secureNote:
                m_typeSection = new NotesDetailSection(content);
                break;
            }
            // Below the header and the copied mark.
            m_column->insertWidget(2, m_typeSection);
        }
    }
    if (m_typeSection) {
        m_typeSection->render(m_item, m_revealed);
    }

    // A secure note's text belongs to its type section, so this block stays hidden for it. Absent
    // and empty notes are treated alike.
    const bool notes = m_item.type != CipherType::secureNote && !m_item.notes.value_or(QString()).isEmpty();
    m_notes->setVisible(notes);
    m_notesLabel->setText(AppLocalizations::of(this)->notes().toUpper());
    // The label is emptied when hidden, so the notes of an earlier item don't linger in it.
    m_notesText->setText(notes ? *m_item.notes : QString());

    retire(m_tags);
    if (!m_item.tags.isEmpty()) {
        m_tags = new TagChips(m_item.tags, m_header->parentWidget());
        m_tagsSlot->addWidget(m_tags);
    }

    m_customFields->setVisible(!m_item.fields.isEmpty());
    m_customFields->setFields(m_item.fields);

    // Null on the first render and after a change to another item; otherwise the existing section
    // is updated in place.
    if (!m_attachments) {
        std::function<QCoro::Task<bool>()> gate = [this] { return ensureRepromptVerified(); };
        m_attachments = new AttachmentsSection(m_container, m_item, gate, m_header->parentWidget());
        m_attachmentsSlot->addWidget(m_attachments);
    } else {
        m_attachments->setItem(m_item);
    }
}

// Returns true at once for an unprotected item or one already verified in this view; otherwise it
// asks the user. Callers must await it before they act on a protected value.
QCoro::Task<bool> ItemDetailView::ensureRepromptVerified() {
    if (!isRepromptProtected(m_item.reprompt)) {
        co_return true;
    }
    if (m_verified && m_verifiedItemId == m_item.id) {
        co_return true;
    }
    const Steps step(this);
    // Copied before the wait, since m_item may be replaced by the time the user answers.
    const QString id = m_item.id;
    auto reprompt = m_container.read(RepromptProvider);
    const bool verified = co_await step(reprompt->verifyUser(QPointer<QObject>(this)));
    // A verification answered after another item came into view proves nothing for that one.
    if (m_item.id != id) {
        co_return false;
    }
    // A refused or failed verification is not remembered, so the next action asks again.
    if (verified) {
        m_verified = true;
        m_verifiedItemId = id;
        emit stateChanged();
    }
    co_return verified;
}

// Takes its strings by value because the copy action passes references that may be gone once this
// coroutine is suspended. The mark appears only after the clipboard call has completed.
QCoro::Task<> ItemDetailView::copyFieldWithReprompt(QString value, QString key) {
    const Steps step(this);
    const bool passed = co_await step(ensureRepromptVerified());
    if (!passed) {
        co_return;
    }
    auto clipboard = m_container.read(clipboardServiceProvider);
    co_await step(clipboard->copyWithAutoClear(value));
    showCopiedMark(key);
}

void ItemDetailView::showCopiedMark(const QString& key) {
    // Finished timers are dropped here, at the next copy, and not in their own callback, where
    // erasing the timer would destroy the function still running.
    m_copyTimers.remove_if([](const std::unique_ptr<Timer>& t) { return !t->isActive(); });
    m_copiedKey = key;
    m_badge->show();
    // Every copy ends the mark 3 s later, also the mark of a later copy.
    auto timer = m_timers->createTimer([this] {
        // With copies at 0 s and 2 s, the first timer clears the mark at 3 s; the second fires at
        // 5 s and finds it already cleared.
        m_copiedKey.reset();
        m_badge->hide();
        emit stateChanged();
    });
    timer->start(kCopiedMarkMs);
    m_copyTimers.push_back(std::move(timer));
    emit stateChanged();
}

QCoro::Task<> ItemDetailView::toggleFieldReveal(QString key) {
    // remove returns true only if the key was revealed, so hiding a value takes this branch and
    // needs no verification.
    if (m_revealed.remove(key)) {
        renderContent();
        emit stateChanged();
        co_return;
    }
    const Steps step(this);
    const bool passed = co_await step(ensureRepromptVerified());
    if (!passed) {
        co_return;
    }
    // If another item came into view during the verification, the gate returned false, so the key
    // is not added to the wrong item's set.
    m_revealed.insert(key);
    renderContent();
    emit stateChanged();
}

QCoro::Task<> ItemDetailView::editWithReprompt() {
    const Steps step(this);
    const bool passed = co_await step(ensureRepromptVerified());
    if (!passed) {
        co_return;
    }
    // The edit action may be empty. It receives m_item as it is after the wait, including any
    // update that arrived meanwhile.
    if (m_edit) {
        m_edit(m_item);
    }
}

QCoro::Task<> ItemDetailView::toggleFavorite() {
    // The local copy keeps the notifier alive while the coroutine waits, even if the view is
    // destroyed; no member is touched afterwards.
    auto vault = m_vault;
    co_await vault->toggleFavorite(m_item.id);
}

// ---------------------------------------------------------------------------------------------

ItemDetailPage::ItemDetailPage(ProviderContainer& container, QString id, bool page, QWidget* parent)
    : QWidget(parent), m_container(container), m_vault(container.read(VaultStateProvider)),
      m_id(std::move(id)), m_page(page) {
    setObjectName(QStringLiteral("ItemDetailPage"));
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    if (m_page) {
        m_body->addWidget(makePageBar(this, &m_title));
    }
    // Connected before the first call below, since that call may request the item, and the answer
    // arrives through this signal.
    connect(m_vault.get(), &VaultNotifier::changed, this, &ItemDetailPage::follow);
    follow();
}

// Brings the page in line with the current state: an item that is found is shown in the view, and
// anything else leads to a placeholder.
void ItemDetailPage::follow() {
    const LoadedStatePtr state = m_vault->currentLoadedState();
    const VaultItem* item = state ? state->items.find(m_id) : nullptr;
    if (item) {
        if (item == m_shownItem && m_view) {
            m_shownState = state; // the same record, still shared by the newer state
            return;
        }
        // Holding the state keeps the shown record alive, so its address can't be reused and the
        // pointer comparison above reliably means the same record.
        m_shownState = state;
        m_shownItem = item;
        if (m_title) {
            m_title->setText(item->name);
        }
        if (m_placeholder) {
            m_placeholder->deleteLater();
            m_placeholder = nullptr;
        }
        if (m_view) {
            m_view->setItem(*item);
            return;
        }
        ItemDetailView::EditAction edit = [this](const VaultItem& shown) {
            if (Navigator* navigator = Navigator::of(this)) {
                navigator->push(ItemEditorRoute{.id = shown.id});
            }
        };
        m_view = new ItemDetailView(m_container, *item, std::move(edit), m_page, this);
        m_body->addWidget(m_view, 1);
        return;
    }
    m_shownState.reset();
    m_shownItem = nullptr;
    // A null state makes this false, which also keeps the later lookup through state from running
    // on null.
    const bool listed = state && std::any_of(state->entries.begin(), state->entries.end(), matchesId(m_id));
    if (listed && !m_requested) {
        // Not decrypted yet: ask for it; its publication brings it here.
        m_requested = true;
        runFor(this, m_vault->getItemDetail(m_id), kDetailTag);
    }
    if (m_view) {
        // Gone from the vault (deleted for good, or the vault closed): nothing of it stays.
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    const bool waiting = listed && !state->items.find(m_id);
    // A placeholder of the right kind stays as it is across vault changes; one is replaced only
    // when waiting flips, for example when a listed item disappears before it was decrypted.
    if (m_placeholder && m_placeholder->property("waiting").toBool() == waiting) {
        return;
    }
    if (m_placeholder) {
        m_placeholder->deleteLater();
    }
    if (waiting) {
        m_placeholder = new LoadingPage(this);
    } else {
        auto* hint =
            textLabel(this, AppLocalizations::of(this)->selectAnItem(), "itemMissing", roles::kMuted);
        hint->setAlignment(Qt::AlignCenter);
        m_placeholder = hint;
    }
    // Records which kind this is, for the comparison on the next call.
    m_placeholder->setProperty("waiting", waiting);
    m_body->addWidget(m_placeholder, 1);
}

} // namespace kelvory
