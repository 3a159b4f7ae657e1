/*
 * Shows one item of the standalone vault and lets the user star, edit or delete it. The page looks
 * its item up by id on every change the controller signals and hands the record to a detail
 * widget, or puts up a hint when none is found. The detail rebuilds its rows from that record; its
 * actions go to the controller or the navigator and leave the displayed item alone, so their
 * result shows only once the page passes on a new record. Deletion runs apart from the detail,
 * which may vanish before it ends.
 */
#include "shell/item/standalone_item_page.h"

#include "kit/failure_snack.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/widgets/layout_widgets.h"
#include "shell/item/item_view_support.h"
#include "shell/item/masked_value_field.h"
#include "shell/item/totp_code_view.h"

#include "platform/async.h"
#include "platform/display_host.h"
#include "platform/run_for.h"
#include "session/auth/reprompt_controller.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

using namespace itemview;

namespace {
const QString kStandaloneItemTag = QStringLiteral("StandaloneItemDetail");
// Closes the item page of the narrow layout once the item is deleted, whether or not its detail is
// still there (it goes with the item); in the wide layout only the home is left.
QCoro::Task<> deleteThenClosePage(std::shared_ptr<StandaloneVaultController> controller, QString id,
                                  QPointer<Navigator> navigator, QPointer<QWidget> page) {
    co_await controller->deleteStandaloneItem(id);
    // Pops only if the given page still exists and is on top. A null page, as in the wide layout,
    // means no pop.
    if (navigator && page && navigator->currentPage() == page) {
        navigator->pop();
    }
}
} // namespace

StandaloneItemDetail::StandaloneItemDetail(ProviderContainer& container, VaultItem item, QWidget* parent)
    : QWidget(parent), m_container(container),
      m_controller(container.read(StandaloneVaultControllerProvider)), m_item(std::move(item)) {
    setObjectName(QStringLiteral("StandaloneItemDetail"));
    ScrollPage page(this);
    QWidget* content = page.content();
    m_name = textLabel(content, QString(), "itemName", roles::kTitle);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_name->setWordWrap(true);
    m_favorite =
        iconButton(content, "favoriteButton", glyphs::starBorder, &ColorScheme::onSurfaceVariant, 22);
    m_edit = iconButton(content, "editButton", icons::edit, &ColorScheme::onSurfaceVariant, 22);
    m_delete = iconButton(content, "deleteButton", icons::deleteOutline, &ColorScheme::error, 22);
    m_type = textLabel(content, QString(), "itemType", roles::kMuted);
    // Only this inner column is emptied and refilled by rebuild; the heading and its buttons are
    // made once and updated in place.
    m_fields = Column{}.spacing(4).make();
    Column{
        Row{Cell{m_name, 1}, Cell{m_favorite, 0, Qt::AlignTop}, Cell{m_edit, 0, Qt::AlignTop},
            Cell{m_delete, 0, Qt::AlignTop}}
            .spacing(4),
        m_type,
        Space{16},
        makeDivider(content),
        Space{8},
        m_fields,
        Stretch{1},
    }
        .margins(20)
        .spacing(0)
        .attachTo(content);
    Column{page.finish()}.margins(0).attachTo(this);

    connect(m_favorite, &QToolButton::clicked, this,
            [this] { runFor(this, toggleStandaloneFavorite(), kStandaloneItemTag); });
    connect(m_edit, &QToolButton::clicked, this,
            [this] { runFor(this, editStandaloneItem(), kStandaloneItemTag); });
    connect(m_delete, &QToolButton::clicked, this, &StandaloneItemDetail::deleteStandaloneItemConfirmed);
    bindTexts(this, [this](const AppLocalizations&) { rebuild(); });
}

// A new record replaces all rows, so values revealed in the old ones are masked again.
void StandaloneItemDetail::setItem(VaultItem item) {
    m_item = std::move(item);
    rebuild();
}

void StandaloneItemDetail::rebuild() {
    const auto l = AppLocalizations::of(this);
    m_name->setText(m_item.name);
    m_type->setText(itemTypeName(m_item.type, *l));
    setIconButton(m_favorite, m_item.favorite ? icons::star : glyphs::starBorder,
                  m_item.favorite ? &ColorScheme::primary : &ColorScheme::onSurfaceVariant, l->favorite(),
                  22);
    m_favorite->setProperty("favorite", m_item.favorite);
    setIconButton(m_edit, icons::edit, &ColorScheme::onSurfaceVariant, l->edit(), 22);
    setIconButton(m_delete, icons::deleteOutline, &ColorScheme::error, l->delete_(), 22);

    clearLayout(m_fields);
    QWidget* parent = m_name->parentWidget();
    std::function<QCoro::Task<bool>()> guard = [this] { return checkStandaloneReprompt(); };
    // A missing value adds no row and returns null, while an empty string still gets a row. The
    // guard goes to masked rows alone, so plain values are copied without the re-prompt.
    const auto add = [&](const char* name, const QString& label, const OptText& value, bool masked) {
        MaskedValueField* field = nullptr;
        if (value) {
            field = new MaskedValueField(m_container, QString::fromLatin1(name), label, *value, masked,
                                         masked ? guard : std::function<QCoro::Task<bool>()>(), parent);
            m_fields->addWidget(field);
        }
        return field;
    };
    // The first part present decides the rows: an item with a login shows no card or identity
    // rows. Notes follow in every case.
    if (m_item.login) {
        const ItemLogin& login = *m_item.login;
        add("username", l->username(), login.username, false);
        add("password", l->password(), login.password, true);
        // Missing and empty secrets are treated alike here, since neither can give a code.
        if (!login.totp.value_or(QString()).isEmpty()) {
            m_fields->addWidget(new TotpCodeView(m_container, *login.totp, {}, parent));
        }
        for (const QString& uri : login.uris) {
            // Each uri is a plain string, never missing, so add returns a field and its result can
            // be used unchecked.
            add("url", QStringLiteral("URL"), displayUri(uri), false)->setActionSubject(displayUri(uri));
        }
    } else if (m_item.card) {
        const ItemCard& card = *m_item.card;
        add("cardNumber", l->cardNumber(), card.number, true);
        add("holder", l->cardholderName(), card.cardholderName, false);
        add("brand", l->brand(), card.brand, false);
        // One known part is enough: month 04 with year 2030 gives "04 / 2030", and a missing part
        // leaves its side blank.
        if (card.expMonth || card.expYear) {
            add("expiry", l->expiry(),
                card.expMonth.value_or(QString()) + QStringLiteral(" / ") + card.expYear.value_or(QString()),
                false);
        }
        add("cvv", QStringLiteral("CVV"), card.code, true);
    } else if (m_item.identity) {
        const ItemIdentity& id = *m_item.identity;
        add("firstName", l->firstName(), id.firstName, false);
        add("lastName", l->lastName(), id.lastName, false);
        add("email", l->emailLabel(), id.email, false);
        add("phone", l->phone(), id.phone, false);
        add("company", l->company(), id.company, false);
        add("address1", l->address(), id.address1, false);
        add("passportNumber", l->passportNumber(), id.passportNumber, false);
        add("licenseNumber", l->licenseNumber(), id.licenseNumber, false);
    }
    if (!m_item.notes.value_or(QString()).isEmpty()) {
        m_fields->addSpacing(8);
        QLabel* heading = textLabel(parent, l->notes(), "notesHeading");
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        m_fields->addWidget(heading);
        m_fields->addSpacing(4);
        m_fields->addWidget(selectableLabel(parent, *m_item.notes, "notesText"));
    }
}

// Keeps no result of its own, so each reveal or copy of a masked row and each edit comes through
// here again, with the re-prompt setting the item has at that moment.
QCoro::Task<bool> StandaloneItemDetail::checkStandaloneReprompt() {
    auto reprompt = m_container.read(RepromptProvider);
    co_return co_await reprompt->verifyUserFor(m_item.reprompt, QPointer<QObject>(this));
}

QCoro::Task<> StandaloneItemDetail::toggleStandaloneFavorite() {
    auto controller = m_controller;
    // Works on a changed copy: m_item stays as it was, so after a failed save the star still shows
    // the old state.
    const VaultItem changed = copyItemWith(m_item, {.favorite = !m_item.favorite});
    const Steps step(this);
    try {
        co_await step(controller->saveStandaloneItem(changed));
    } catch (const std::exception& e) {
        showFailureSnack(this, failureOf(e));
    }
}

QCoro::Task<> StandaloneItemDetail::editStandaloneItem() {
    const Steps step(this);
    const bool passed = co_await step(checkStandaloneReprompt());
    if (!passed) {
        co_return;
    }
    // Looked up after the prompt is answered, not before, as the widget tree can change during the
    // wait.
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(ItemEditorRoute{.id = m_item.id, .standalone = true});
    }
}

void StandaloneItemDetail::deleteStandaloneItemConfirmed() {
    const auto l = AppLocalizations::of(this);
    // Copied before asking, so a confirmed deletion hits the item named in the question even if
    // m_item is replaced meanwhile.
    const QString id = m_item.id;
    askConfirmation(this, l->deleteForever(), l->confirmPermanentDeleteItemNamed(m_item.name), l->delete_(),
                    boundTo(this, [this, id](bool confirmed) {
                        if (confirmed) {
                            runFor(this, deleteConfirmed(id), kStandaloneItemTag);
                        }
                    }));
}

QCoro::Task<> StandaloneItemDetail::deleteConfirmed(QString id) {
    // The page this detail fills in the narrow layout; the detail itself goes with the item.
    QPointer<Navigator> navigator(Navigator::of(this));
    QPointer<QWidget> page;
    // At depth 1 the detail sits in the home itself, so page stays null and nothing is popped. At
    // depth 2 the top page counts only if it contains this detail.
    if (navigator && navigator->depth() > 1 && navigator->currentPage()->isAncestorOf(this)) {
        page = navigator->currentPage();
    }
    // deleteThenClosePage works on its arguments alone and never touches this widget, which may be
    // gone when the deletion ends.
    runFor(
        this, deleteThenClosePage(m_controller, id, navigator, page), [] {},
        [this](const Failure& failure) { showFailureSnack(this, failure); });
    co_return;
}

// ---------------------------------------------------------------------------------------------

StandaloneItemPage::StandaloneItemPage(ProviderContainer& container, QString id, bool page, QWidget* parent)
    : QWidget(parent), m_container(container),
      m_controller(container.read(StandaloneVaultControllerProvider)), m_id(std::move(id)) {
    setObjectName(QStringLiteral("StandaloneItemPage"));
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    if (page) {
        m_body->addWidget(makePageBar(this, &m_title));
    }
    // The signal reports later changes only, so follow is called once by hand for the present
    // state. The title must exist by then, as follow writes it.
    connect(m_controller.get(), &StandaloneVaultController::changed, this, &StandaloneItemPage::follow);
    follow();
}

void StandaloneItemPage::follow() {
    const auto loaded = m_controller->loadedStandaloneState();
    ItemRef found;
    // An unloaded vault leaves found empty and takes the same path as a deleted item.
    if (loaded) {
        found = loaded->findItem(m_id);
    }
    if (!found) {
        m_shown.reset();
        if (m_detail) {
            // Hidden at once so it does not share the page with the hint, but deleted later
            // because one of its own handlers may still be on the stack.
            m_detail->hide();
            m_detail->deleteLater();
            m_detail = nullptr;
        }
        if (!m_placeholder) {
            auto* hint =
                textLabel(this, AppLocalizations::of(this)->selectAnItem(), "itemMissing", roles::kMuted);
            hint->setAlignment(Qt::AlignCenter);
            m_placeholder = hint;
            m_body->addWidget(hint, 1);
        }
        return;
    }
    if (found == m_shown && m_detail) {
        return; // the same record: revealed values stay
    }
    m_shown = found;
    // Deleting the hint directly also takes it out of the layout, leaving the space to the detail.
    delete m_placeholder;
    if (m_title) {
        m_title->setText(found->name);
    }
    if (m_detail) {
        m_detail->setItem(*found);
    } else {
        m_detail = new StandaloneItemDetail(m_container, *found, this);
        m_body->addWidget(m_detail, 1);
    }
}

} // namespace kelvory
