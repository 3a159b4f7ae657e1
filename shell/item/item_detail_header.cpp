/*
 * Builds the top of the item view and carries out the actions on the item shown. The constructor
 * makes the widgets once; setItem, a change of the vault state and a change of the texts all end
 * in refresh, which fills, shows or hides those widgets from m_item. The launch buttons pass
 * passLaunchGate before they reach the platform, while favourite, trash, restore and permanent
 * deletion go through runChange, which disables the button and reports a failure. The coroutines
 * copy what they need from the members before they wait, since setItem may replace m_item
 * meanwhile.
 */
#include "shell/item/item_detail_header.h"

#include "tools/site_icon/ui/site_icons.h"

#include "kit/failure_snack.h"
#include "kit/item_type.h"
#include "kit/item_type_chip.h"
#include "kit/kit_roles.h"
#include "kit/organization_badge.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "shell/item/item_view_platform.h"
#include "shell/item/item_view_support.h"

#include "platform/async.h"
#include "platform/run_for.h"
#include "session/vault/vault_notifier.h"
#include "tools/uri_scheme_info.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>

namespace kelvory {

using namespace itemview;

namespace {
const QString kHeaderTag = QStringLiteral("ItemDetailHeader");

// Needs a login with at least one URI. The launch code relies on this before it takes
// uris.first(), which must not be called on an empty list.
bool canOpen(const VaultItem& item) {
    return item.type == CipherType::login && item.login && !item.login->uris.isEmpty();
}

// One non-empty credential is enough: a user name without a password can be filled. A missing
// value counts the same as an empty one.
bool canFill(const VaultItem& item) {
    return item.type == CipherType::login && item.login &&
           (!item.login->username.value_or(QString()).isEmpty() ||
            !item.login->password.value_or(QString()).isEmpty());
}

} // namespace

// A circle of radius 24 in the type colour at alpha 30 holding the type's icon.
class ItemDetailHeader::Avatar : public QWidget {
public:
    explicit Avatar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("itemAvatar"));
        setFixedSize(48, 48);
    }
    void set(CipherType type) {
        m_type = type;
        update();
    }
    IconGlyph glyph() const { return itemTypeIcon(m_type); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = itemTypeColor(m_type);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(color, 30));
        p.drawEllipse(rect());
        // The circle is drawn without a pen so that it has no outline. drawText paints with the
        // pen, so it has to be set again or the icon would not appear.
        p.setPen(color);
        p.setFont(iconFont(24));
        p.drawText(rect(), Qt::AlignCenter, glyph().text());
    }

private:
    CipherType m_type = CipherType::login;
};

// The widgets belong to the header or to its parts, and Qt deletes them with it. The layout starts
// as one row, in step with the initial value of m_oneRow; placeRows compares against that flag to
// skip work.
ItemDetailHeader::ItemDetailHeader(ProviderContainer& container, HeaderActions actions, QWidget* parent)
    : QWidget(parent), m_container(container), m_vault(container.read(VaultStateProvider)),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("itemDetailHeader"));
    m_outer = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(12);

    m_identity = new QWidget(this);
    auto* identity = new QHBoxLayout(m_identity);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(14);
    m_avatar = new Avatar(m_identity);
    // A login's site icon stands in for the avatar once it is at hand.
    m_siteIcon = new FaviconImage(container, m_avatar, 48, m_identity);
    identity->addWidget(m_siteIcon, 0, Qt::AlignTop);
    auto* info = new QVBoxLayout;
    info->setSpacing(4);
    m_name = textLabel(m_identity, QString(), "itemName", roles::kTitle);
    // font() gives a const reference, so the weight is changed on a copy and set back; the other
    // font attributes stay as they were.
    QFont nameFont = m_name->font();
    nameFont.setWeight(QFont::DemiBold);
    m_name->setFont(nameFont);
    m_name->setWordWrap(true);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info->addWidget(m_name);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    m_typeChip = new ItemTypeChip(m_identity);
    chips->addWidget(m_typeChip);
    m_orgBadge = new OrganizationBadge(m_identity);
    chips->addWidget(m_orgBadge);
    chips->addStretch(1);
    info->addLayout(chips);
    m_folderLine = new QWidget(m_identity);
    m_folderLine->setObjectName(QStringLiteral("folderLine"));
    auto* folder = new QHBoxLayout(m_folderLine);
    folder->setContentsMargins(0, 0, 0, 0);
    folder->setSpacing(4);
    folder->addWidget(makeIconLabel(icons::folder, 13, m_folderLine, roles::kMuted));
    m_folderName = textLabel(m_folderLine, QString(), "folderName", roles::kMuted);
    // The ignored width hint lets the layout shrink the label below its text, so a long folder
    // name cannot force the header wider.
    m_folderName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folder->addWidget(m_folderName, 1);
    info->addWidget(m_folderLine);
    identity->addLayout(info, 1);
    m_outer->addWidget(m_identity, 1);

    m_buttons = new QWidget(this);
    m_buttons->setObjectName(QStringLiteral("headerActions"));
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    const SchemeColor plain = &ColorScheme::onSurfaceVariant;
    const SchemeColor error = &ColorScheme::error;
    m_open = iconButton(m_buttons, "openUrlButton", icons::language, plain, 22);
    m_fill = iconButton(m_buttons, "quickFillButton", icons::input, plain, 22);
    m_favorite = iconButton(m_buttons, "favoriteButton", glyphs::starBorder, plain, 22);
    m_trash = iconButton(m_buttons, "moveToTrashButton", icons::deleteOutline, error, 22);
    m_edit = iconButton(m_buttons, "editButton", icons::edit, plain, 22);
    m_restore = iconButton(m_buttons, "restoreButton", icons::restore, plain, 22);
    m_deleteForever = iconButton(m_buttons, "deleteForeverButton", icons::deleteForever, error, 22);
    // This order is the order on screen, and shownActions walks the same list. All the buttons
    // exist from the start; refresh picks the visible ones.
    for (QToolButton* b : {m_open, m_fill, m_favorite, m_trash, m_edit, m_restore, m_deleteForever}) {
        buttons->addWidget(b);
    }
    m_outer->addWidget(m_buttons, 0, Qt::AlignTop | Qt::AlignRight);

    connect(m_open, &QToolButton::clicked, this,
            [this] { runFor(this, openItemUrlFromHeader(), kHeaderTag); });
    connect(m_fill, &QToolButton::clicked, this, [this] { runFor(this, autofillFromHeader(), kHeaderTag); });
    connect(m_favorite, &QToolButton::clicked, this,
            [this] { runFor(this, favoriteFromHeader(), kHeaderTag); });
    connect(m_trash, &QToolButton::clicked, this,
            [this] { runFor(this, trashItemFromHeader(), kHeaderTag); });
    // With no edit function set, the press does nothing.
    connect(m_edit, &QToolButton::clicked, this, [this] {
        if (m_actions.edit) {
            m_actions.edit();
        }
    });
    connect(m_restore, &QToolButton::clicked, this,
            [this] { runFor(this, restoreItemFromHeader(), kHeaderTag); });
    // This press only opens a question; the deleting coroutine starts from the answer.
    connect(m_deleteForever, &QToolButton::clicked, this, &ItemDetailHeader::confirmDeleteItemPermanently);
    // Folder and organisation names come from the vault state.
    connect(m_vault.get(), &VaultNotifier::changed, this, &ItemDetailHeader::refresh);
    bindTexts(this, [this](const AppLocalizations&) { refresh(); });
}

void ItemDetailHeader::setItem(const VaultItem& item) {
    m_item = item;
    refresh();
}

QStringList ItemDetailHeader::shownActions() const {
    QStringList out;
    for (QToolButton* b : {m_open, m_fill, m_favorite, m_trash, m_edit, m_restore, m_deleteForever}) {
        // isVisibleTo tells whether the button would show if the header did, so the list is also
        // right while the header itself is hidden.
        if (b->isVisibleTo(this)) {
            out << b->objectName();
        }
    }
    return out;
}

// May run before setItem, with a default-made m_item, and before the vault has loaded, when state
// tests false and there are no collections or folders to look names up in.
void ItemDetailHeader::refresh() {
    const auto l = AppLocalizations::of(this);
    const VaultItem& item = m_item;
    m_avatar->set(item.type);
    m_siteIcon->setUrl(item.login && !item.login->uris.isEmpty() ? item.login->uris.first() : QString());
    m_name->setText(item.name);
    m_typeChip->setType(item.type);
    const auto state = m_vault->currentLoadedState();
    m_orgBadge->setItem(item.organizationId, state ? state->collections : QList<VaultCollection>());
    // Stays empty unless the vault is loaded, the item names a folder and that id is found. An id
    // without a matching folder therefore hides the line instead of showing a blank name.
    std::optional<QString> folderName;
    if (state) {
        if (item.folderId) {
            for (const VaultFolder& f : state->folders) {
                if (f.id == *item.folderId) {
                    folderName = f.name;
                    break;
                }
            }
        }
    }
    m_folderLine->setVisible(folderName.has_value());
    m_folderName->setText(folderName.value_or(QString()));

    const SchemeColor plain = &ColorScheme::onSurfaceVariant;
    const SchemeColor error = &ColorScheme::error;
    // A deletion date swaps trash and edit for restore and delete forever. Open and fill do not
    // depend on it, and the favourite button's visibility is not touched here, so it shows in both
    // states.
    const bool trashed = item.deletedDate.has_value();
    m_open->setVisible(canOpen(item));
    m_fill->setVisible(canFill(item));
    m_trash->setVisible(!trashed);
    m_edit->setVisible(!trashed);
    m_restore->setVisible(trashed);
    m_deleteForever->setVisible(trashed);
    setIconButton(m_open, icons::language, plain, l->openUrl(), 22);
    setIconButton(m_fill, icons::input, plain, l->quickFill(), 22);
    if (item.favorite) {
        setIconButton(m_favorite, icons::star, QColor::fromRgba(kAmber600), l->favorite(), 22);
    } else {
        setIconButton(m_favorite, glyphs::starBorder, plain, l->favorite(), 22);
    }
    m_favorite->setProperty("favorite", item.favorite);
    setIconButton(m_trash, icons::deleteOutline, error, l->moveToTrashLabel(), 22);
    setIconButton(m_edit, icons::edit, plain, l->edit(), 22);
    setIconButton(m_restore, icons::restore, plain, l->restore(), 22);
    setIconButton(m_deleteForever, icons::deleteForever, error, l->deleteForever(), 22);
}

void ItemDetailHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRows(event->size().width());
}

// Turns the one outer layout instead of moving widgets. At a width of 480 the two parts sit side
// by side; at 479 the buttons go below the identity. A resize that stays on the same side of the
// limit returns early.
void ItemDetailHeader::placeRows(int width) {
    const bool oneRow = width >= kOneRowWidth;
    if (oneRow == m_oneRow) {
        return;
    }
    m_oneRow = oneRow;
    m_outer->setDirection(oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_outer->setAlignment(m_buttons, oneRow ? Qt::AlignTop | Qt::AlignRight : Qt::AlignRight);
    // In a row the identity takes the spare width. In a column the same factor would claim spare
    // height, so it drops to 0.
    m_outer->setStretchFactor(m_identity, oneRow ? 1 : 0);
}

QCoro::Task<bool> ItemDetailHeader::passLaunchGate(bool offered) {
    const Steps step(this);
    // Comes first, so the user is not asked to pass the gate for an action the item does not
    // offer.
    if (!offered) {
        co_return false;
    }
    // The copy lives in the coroutine frame. If the gate is a coroutine lambda, its captures sit
    // in the function object, which must then outlive the wait even if m_actions does not.
    auto gate = m_actions.gate;
    const bool passed = co_await step(gate());
    co_return passed;
}

QCoro::Task<> ItemDetailHeader::openItemUrlFromHeader() {
    // The same copy is checked by canOpen and launched, so its first URI still exists after the
    // wait, even if setItem has brought another item.
    const VaultItem item = m_item;
    const bool allowed = co_await passLaunchGate(canOpen(item));
    if (!allowed) {
        co_return;
    }
    auto platform = m_container.read(itemViewPlatformProvider);
    QPointer<QWidget> context(this);
    co_await platform->openUriAndAutofill(context, item.login->uris.first(), *item.login);
}

QCoro::Task<> ItemDetailHeader::autofillFromHeader() {
    const VaultItem item = m_item;
    const bool allowed = co_await passLaunchGate(canFill(item));
    if (!allowed) {
        co_return;
    }
    auto platform = m_container.read(itemViewPlatformProvider);
    QPointer<QWidget> context(this);
    // The empty check has to come first, because a login can offer the fill with credentials and
    // no URI. Such a login goes to autofillItem.
    const bool fillAfterLaunch =
        !item.login->uris.isEmpty() && uriSchemeInfoFor(item.login->uris.first()).autofillAfterLaunch;
    if (fillAfterLaunch) {
        co_await platform->openUriAndAutofill(context, item.login->uris.first(), *item.login);
    } else {
        co_await platform->autofillItem(context, item);
    }
}

QCoro::Task<bool> ItemDetailHeader::runChange(QToolButton* button, std::function<QCoro::Task<>()> change) {
    const Steps step(this);
    // The button may be destroyed while the change runs; the QPointer then turns null and the
    // enabling below is skipped.
    QPointer<QToolButton> control(button);
    button->setEnabled(false);
    bool done = false;
    try {
        co_await step(change());
        // Reached only if the change did not throw, so after a failure the caller gets false and
        // shows no message of success.
        done = true;
    } catch (const std::exception& e) {
        showFailureSnack(this, failureOf(e));
    }
    if (control) {
        control->setEnabled(true);
    }
    co_return done;
}

QCoro::Task<> ItemDetailHeader::favoriteFromHeader() {
    // The lambda holds its own copy of the callback and does not reach through this while the
    // change runs.
    auto toggle = m_actions.toggleFavorite;
    std::function<QCoro::Task<>()> change = [toggle]() -> QCoro::Task<> { co_await toggle(); };
    co_await runChange(m_favorite, change);
}

QCoro::Task<> ItemDetailHeader::trashItemFromHeader() {
    // The shared pointer keeps the notifier alive until the change ends, and the id is that of the
    // item shown at the press.
    auto vault = m_vault;
    const QString id = m_item.id;
    std::function<QCoro::Task<>()> change = [vault, id]() -> QCoro::Task<> {
        co_await vault->moveToTrash(id);
    };
    // A failure has already been shown by runChange, so there is nothing to add for false.
    if (co_await runChange(m_trash, change)) {
        showSnack(this, AppLocalizations::of(this)->movedToTrash(), kSnackBarMs);
    }
}

QCoro::Task<> ItemDetailHeader::restoreItemFromHeader() {
    auto vault = m_vault;
    const QString id = m_item.id;
    std::function<QCoro::Task<>()> change = [vault, id]() -> QCoro::Task<> {
        co_await vault->restoreItem(id);
    };
    if (co_await runChange(m_restore, change)) {
        showSnack(this, AppLocalizations::of(this)->itemRestored(), kSnackBarMs);
    }
}

void ItemDetailHeader::confirmDeleteItemPermanently() {
    const auto l = AppLocalizations::of(this);
    // Taken before the question opens, so a yes deletes the item that was asked about, even if the
    // header shows another one by then.
    const QString id = m_item.id;
    askConfirmation(this, l->deleteForever(), l->confirmPermanentDeleteItemNamed(m_item.name),
                    l->deleteForever(), boundTo(this, [this, id](bool confirmed) {
                        if (confirmed) {
                            runFor(this, deletePermanentlyFromHeader(id), kHeaderTag);
                        }
                    }));
}

// The id comes by value because the coroutine can outlive the call that started it, and a
// reference would dangle. Unlike trash and restore, a success shows no message here.
QCoro::Task<> ItemDetailHeader::deletePermanentlyFromHeader(QString id) {
    auto vault = m_vault;
    std::function<QCoro::Task<>()> change = [vault, id]() -> QCoro::Task<> {
        co_await vault->deletePermanently(id);
    };
    co_await runChange(m_deleteForever, change);
}

} // namespace kelvory
