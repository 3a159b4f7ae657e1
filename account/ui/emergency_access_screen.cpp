/*
 * Shows the account's trusted contacts, one row per grant, with the actions that the grant's
 * status allows. The list notifier holds the state as loading, error or data, and render()
 * rebuilds the rows from it after a change signal or a text update. Rows only emit signals with
 * their copy of the grant; the screen approves or rejects a recovery directly, and asks first
 * before confirming a grantee or removing a grant. These four actions share runGrantAction() for
 * their result messages. Inviting a contact opens a form and then, if it produced a result, a
 * second sheet with the token.
 */
#include "account/ui/emergency_access_screen.h"

#include "account/ui/account_widgets.h"
#include "account/ui/emergency_invite_dialog.h"

#include "account/emergency_access_service.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/widgets/clear_layout.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/failure_text.h"

#include "platform/clock_providers.h"
#include "platform/run_for.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {

// Each status returns from its own case; a value outside the enum gives an empty label.
QString statusLabel(const AppLocalizations& l, EmergencyAccessStatus status) {
    switch (status) {
    case EmergencyAccessStatus::invited:
        return l.invited();
    case EmergencyAccessStatus::accepted:
        return l.accepted();
    case EmergencyAccessStatus::confirmed:
        return l.confirmed();
    case EmergencyAccessStatus::recoveryInitiated:
        return l.recoveryInProgress();
    case EmergencyAccessStatus::recoveryApproved:
        return l.accessGranted();
    }
    return {};
}

// Everything other than takeover is labelled read-only, so a further access type would need its
// own branch here.
QString typeLabel(const AppLocalizations& l, EmergencyAccessType type) {
    return type == EmergencyAccessType::takeover ? l.accessTypeTakeover() : l.accessTypeReadOnly();
}

// The chip must not be null and must contain a label with exactly this object name, as the result
// of findChild() is used unchecked.
void setChipText(InfoChip* chip, const QString& text) {
    chip->findChild<QLabel*>(QStringLiteral("infoChipLabel"))->setText(text);
}

} // namespace

// recoveryApproved leaves the switch to share the error tone with any value outside the enum, so
// the state in which access is granted stands out most.
const char* emergencyStatusTone(EmergencyAccessStatus status) {
    switch (status) {
    case EmergencyAccessStatus::invited:
        return roles::kToneBlueGrey;
    case EmergencyAccessStatus::accepted:
        return roles::kToneBlue;
    case EmergencyAccessStatus::confirmed:
        return roles::kToneGreen;
    case EmergencyAccessStatus::recoveryInitiated:
        return roles::kToneOrange;
    case EmergencyAccessStatus::recoveryApproved:
        break;
    }
    return roles::kToneError;
}

// The time is used only here, to work out the days left. The row does not count down by itself; a
// later render() passes a new time to a new row.
EmergencyContactRow::EmergencyContactRow(const EmergencyAccess& grant, const DateTime& now, QWidget* parent)
    : QFrame(parent), m_grant(grant) {
    setObjectName(QStringLiteral("emergencyContactRow"));
    setRole(this, roles::kCard);
    QBoxLayout* layout = Column{}.margins(16).spacing(8).attachTo(this);

    auto* avatar = makeAvatar(grant.type == EmergencyAccessType::takeover ? accountIcons::adminPanelSettings
                                                                          : icons::visibility,
                              this);
    auto* name = plainLabel(this, "granteeName");
    name->setText(grant.granteeName);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    auto* email = plainLabel(this, "granteeEmail", roles::kMuted);
    email->setText(grant.granteeEmail);
    // A local copy, so that the text binding below can capture the status by value.
    const EmergencyAccessStatus status = grant.status;
    auto* chip = new StatusChip(QString(), emergencyStatusTone(status), this);
    chip->setObjectName(QStringLiteral("emergencyStatusChip"));
    Row{Cell{avatar, 0, Qt::AlignTop}, Cell{Column{name, email}.spacing(2), 1}, Cell{chip, 0, Qt::AlignTop}}
        .spacing(12)
        .addTo(layout);

    // Plain rows: a wrapping layout does not keep its height in the scrolling page.
    QWidget* chips = this;
    auto* typeChip = new InfoChip(icons::shield, QString(), ChipTone::muted, chips);
    typeChip->setObjectName(QStringLiteral("grantTypeChip"));
    auto* waitChip = new InfoChip(icons::timer, QString(), ChipTone::muted, chips);
    waitChip->setObjectName(QStringLiteral("grantWaitChip"));
    // Without a value there is no countdown chip, and the row holds just the type and the waiting
    // time.
    const std::optional<int> left = daysLeft(grant, now);
    InfoChip* leftChip = nullptr;
    if (left) {
        leftChip = new InfoChip(icons::hourglass, QString(), ChipTone::error, chips);
        leftChip->setObjectName(QStringLiteral("grantDaysLeftChip"));
    }
    Row{typeChip, waitChip, leftChip, Stretch{1}}.spacing(6).addTo(layout);

    QWidget* actions = this;
    QPushButton* confirm = nullptr;
    QPushButton* approve = nullptr;
    QPushButton* reject = nullptr;
    // Confirming needs a key whose fingerprint can be shown, so an accepted grant with a missing
    // or empty public key offers only removal.
    if (status == EmergencyAccessStatus::accepted && grant.granteePublicKey &&
        !grant.granteePublicKey->isEmpty()) {
        confirm = makeActionButton(actions, "confirmGranteeButton", ButtonLook::filled, icons::lock, true);
        connect(confirm, &QPushButton::clicked, this, [this] { emit confirmRequested(m_grant); });
    }
    // Approve and reject exist only while a recovery is waiting for a decision; once it is
    // approved, removal is the one action left.
    if (status == EmergencyAccessStatus::recoveryInitiated) {
        approve = makeActionButton(actions, "approveRecoveryButton", ButtonLook::filled, icons::check, true);
        connect(approve, &QPushButton::clicked, this, [this] { emit approveRequested(m_grant); });
        reject = makeActionButton(actions, "rejectRecoveryButton", ButtonLook::textError, accountIcons::block,
                                  true);
        connect(reject, &QPushButton::clicked, this, [this] { emit rejectRequested(m_grant); });
    }
    // Created in every status, so unlike on a device card the row of actions is never empty.
    auto* remove =
        makeActionButton(actions, "removeGrantButton", ButtonLook::outlinedError, icons::deleteOutline, true);
    connect(remove, &QPushButton::clicked, this, [this] { emit removeRequested(m_grant); });
    Row{confirm, approve, reject, remove, Stretch{1}}.margins(0, 4, 0, 0).spacing(8).addTo(layout);

    // Captures the widget pointers by value, so it has to follow their creation. The chips and
    // buttons were made without text and receive it here.
    bindTexts(this, [=, this](const AppLocalizations& l) {
        chip->setText(statusLabel(l, status));
        setChipText(typeChip, typeLabel(l, m_grant.type));
        setChipText(waitChip, l.daysCount(m_grant.waitTimeDays));
        // The chip is created only when the day count has a value, so this test also covers the
        // dereference of left.
        if (leftChip) {
            setChipText(leftChip, l.daysUntilApprovalCount(*left));
        }
        const std::pair<QPushButton*, QString> labels[] = {
            {confirm, l.confirm()}, {approve, l.approveNow()}, {reject, l.reject()}, {remove, l.remove()}};
        // Buttons that the status ruled out are null and are skipped.
        for (const auto& [button, text] : labels) {
            if (button) {
                button->setText(buttonText(text));
                button->setAccessibleName(text);
            }
        }
    });
}

// Keeps a reference to the container for the dialogs it opens later, so the container must outlive
// the screen. No load is started here; render() shows whatever state the list notifier holds.
EmergencyAccessScreen::EmergencyAccessScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_list(container.read(EmergencyAccessListProvider)),
      m_clock(container.read(clockProvider)) {
    setObjectName(QStringLiteral("EmergencyAccessScreen"));
    m_appBar = makeAccountAppBar(this);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("emergencyContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The ring, the error and the data area are siblings in one column; render() shows the one
    // that fits the state.
    m_ring = new ProgressRing(36, content);
    m_ring->setObjectName(QStringLiteral("emergencyLoading"));
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_error = plainLabel(content, "emergencyError", roles::kError);
    m_error->setWordWrap(true);
    column->addWidget(m_error);
    m_data = new QWidget(content);
    auto* dataColumn = new QVBoxLayout(m_data);
    dataColumn->setContentsMargins(0, 0, 0, 0);
    dataColumn->setSpacing(12);
    auto* intro = makeIntroCard(m_data, "emergencyIntroCard", "emergencyIntro", &m_introText);
    dataColumn->addWidget(intro);
    m_rows = new QWidget(m_data);
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(12);
    dataColumn->addWidget(m_rows);
    m_empty = makeEmptyPlaceholder(m_data, icons::familyRestroom, "emergencyEmpty", "emergencyEmptyText",
                                   &m_emptyText);
    dataColumn->addWidget(m_empty);
    // The button sits 24 above the bottom edge, so 80 leaves room for one up to 56 high.
    dataColumn->addSpacing(80); // the floating button never covers the last row
    column->addWidget(m_data);
    fillFormPage(this, m_appBar, content, PanelPlacement::top);

    // The button belongs to the screen and to no layout, so it floats over the scrolling page and
    // placeFab() has to position it.
    m_fab = makeActionButton(this, "addTrustedContactButton", ButtonLook::filled, accountIcons::personAdd);
    m_fab->raise();
    connect(m_fab, &QPushButton::clicked, this, &EmergencyAccessScreen::openInviteDialog);

    connect(m_list.get(), &EmergencyAccessListNotifier::changed, this, &EmergencyAccessScreen::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_appBar->setTitle(l.digitalLegacy());
        m_introText->setText(l.emergencyAccessIntro());
        m_emptyText->setText(l.noTrustedContacts());
        m_fab->setText(buttonText(l.addTrustedContact()));
        m_fab->setAccessibleName(l.addTrustedContact());
        // A new label changes the button's width, so it must be placed again after its text is
        // set, even though the screen keeps its size.
        placeFab();
        render();
    });
}

void EmergencyAccessScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout moves the button, so without this call it would stay at its old place when the
    // window changes size.
    placeFab();
}

// Keeps the button 24 from the right and bottom edges. The size is adjusted first because the
// position depends on it: on an 800 by 600 screen, a 160 by 40 button goes to 616, 536.
void EmergencyAccessScreen::placeFab() {
    m_fab->adjustSize();
    m_fab->move(width() - m_fab->width() - 24, height() - m_fab->height() - 24);
    m_fab->raise();
}

// At most one of the two pointers is set, as the state holds a single alternative; both are null
// while loading.
void EmergencyAccessScreen::render() {
    const EmergencyGrantsState& state = m_list->state();
    const auto l = AppLocalizations::of(this);
    const auto* loaded = std::get_if<EmergencyGrantsData>(&state);
    const auto* error = std::get_if<EmergencyGrantsError>(&state);
    m_ring->setVisible(std::holds_alternative<EmergencyGrantsLoading>(state));
    m_error->setVisible(error != nullptr);
    if (error) {
        m_error->setText(
            failureWithDetail(*l, error->failure, &AppLocalizations::emergencyAccessErrorWithDetail));
    }
    m_data->setVisible(loaded != nullptr);
    // Clearing comes before the early return, so rows of an earlier list do not linger while the
    // state is loading or an error.
    clearLayout(m_rowLayout);
    if (!loaded) {
        return;
    }
    // The placeholder appears only for a list that was loaded and is empty, never beside an error.
    m_empty->setVisible(loaded->grants.isEmpty());
    m_rows->setVisible(!loaded->grants.isEmpty());
    // Taken once for the whole list, so that all rows count their days left from the same moment.
    const DateTime now = m_clock->now();
    for (const EmergencyAccess& grant : loaded->grants) {
        auto* row = new EmergencyContactRow(grant, now, m_rows);
        connect(row, &EmergencyContactRow::confirmRequested, this, &EmergencyAccessScreen::confirmGrantee);
        // Approving and rejecting run on the click itself, without a question, while confirming
        // and removing go through a dialog.
        connect(row, &EmergencyContactRow::approveRequested, this,
                [this](const EmergencyAccess& g) { runGrantAction(m_list->approveRecovery(g.id)); });
        connect(row, &EmergencyContactRow::rejectRequested, this,
                [this](const EmergencyAccess& g) { runGrantAction(m_list->rejectRecovery(g.id)); });
        connect(row, &EmergencyContactRow::removeRequested, this, &EmergencyAccessScreen::confirmRemoveGrant);
        m_rowLayout->addWidget(row);
    }
}

// Passes the emergency access wording to the failure text, as the page's own error line does, so
// both read alike.
void EmergencyAccessScreen::showFailure(const Failure& failure) {
    if (auto* snack = SnackBarHost::of(this)) {
        const auto l = AppLocalizations::of(this);
        snack->showError(failureWithDetail(*l, failure, &AppLocalizations::emergencyAccessErrorWithDetail));
    }
}

// Takes over the task and gives every grant action the same short success message. It does not
// touch the rows; they are rebuilt when the list notifier signals a change.
void EmergencyAccessScreen::runGrantAction(QCoro::Task<> action) {
    runFor(
        this, std::move(action),
        [this] {
            if (auto* snack = SnackBarHost::of(this)) {
                snack->showMessage(AppLocalizations::of(this)->doneWithPeriod());
            }
        },
        [this](const Failure& failure) { showFailure(failure); });
}

void EmergencyAccessScreen::openInviteDialog() {
    auto* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    // The guarded pointer turns null if the dialog is deleted before the callback runs, which a
    // plain pointer would not reveal.
    auto* dialog = new EmergencyInviteDialog(m_container);
    QPointer<EmergencyInviteDialog> form(dialog);
    navigator->openDialog(dialog, boundTo(this, [this, form](int) {
                              // The dialog's integer result is ignored. What counts is the form's
                              // own result, which is unset if it closed without an invitation.
                              if (!form || !form->result()) {
                                  return;
                              }
                              // The navigator is looked up again because the callback runs later,
                              // when the one found above need not still be there.
                              if (auto* nav = Navigator::of(this)) {
                                  nav->openDialog(new InviteTokenSheet(m_container, form->result()->token));
                              }
                          }));
}

// The key is obtained before the dialog opens, since the question shows its fingerprint.
void EmergencyAccessScreen::confirmGrantee(const EmergencyAccess& grant) {
    auto* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    GranteeKey key;
    try {
        // If no usable key can be had, this throws; the failure is shown and the question is never
        // asked. currentFailure() takes no argument, so it has to be called inside the catch
        // block.
        key = m_list->granteeKeyToConfirm(grant);
    } catch (...) {
        showFailure(currentFailure());
        return;
    }
    const auto l = AppLocalizations::of(this);
    // The user key is wrapped only to the key whose fingerprint the user compared.
    ConfirmDialog::ask(*navigator, l->confirmGranteeQuestion(),
                       l->granteeFingerprintCheck(grant.granteeName, key.fingerprint), l->confirm(), false,
                       boundTo(this, [this, grant, fingerprint = key.fingerprint](bool yes) {
                           if (yes) {
                               runGrantAction(m_list->confirmGrantee(grant, fingerprint));
                           }
                       }));
}

void EmergencyAccessScreen::confirmRemoveGrant(const EmergencyAccess& grant) {
    auto* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    // Copied for the callback, because the row that owns the grant can be replaced while the
    // dialog is open.
    const QString id = grant.id;
    ConfirmDialog::ask(*navigator, l->removeTrustedContactQuestion(),
                       l->emergencyAccessRevokeNoticeForName(grant.granteeName), l->remove(), true,
                       boundTo(this, [this, id](bool yes) {
                           // Answering no leaves the grant as it is, with no message.
                           if (yes) {
                               runGrantAction(m_list->deleteGrant(id));
                           }
                       }));
}

} // namespace kelvory
