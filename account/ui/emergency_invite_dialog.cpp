/*
 * Collects the details of an invitation and sends it, and separately shows an invitation token for
 * copying. The invite form checks its two text fields, marks itself busy and calls invite() on the
 * emergency access list. Success stores the result and accepts the dialog; failure shows a message
 * and makes the form usable again with its input intact. The token sheet is a dialog of its own
 * that gets its token from whoever opens it and copies it through the clipboard service. Both
 * dialogs create their widgets without translated wording and set it in a bindTexts callback.
 */
#include "account/ui/emergency_invite_dialog.h"

#include "account/ui/account_widgets.h"

#include "account/emergency_access_service.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/field_error.h"
#include "kit/widgets/page_widgets.h"
#include "l10n/failure_text.h"

#include "core/clipboard_service.h"
#include "platform/run_for.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvory {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. The constructor looks up 7 in it for the preselected entry.
const QList<int>& EmergencyInviteDialog::waitDayChoices() {
    static const QList<int> days{1, 2, 3, 7, 14, 30, 60, 90};
    return days;
}

EmergencyInviteDialog::EmergencyInviteDialog(ProviderContainer& container, QWidget* parent)
    : QDialog(parent), m_container(container) {
    setObjectName(QStringLiteral("EmergencyInviteDialog"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    auto* title = plainLabel(this, "inviteTitle", roles::kTitle);
    layout->addWidget(title);
    layout->addSpacing(8);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("inviteName"));
    layout->addWidget(m_name);
    m_nameError = fieldErrorLabel(this, "inviteNameError");
    layout->addWidget(m_nameError);
    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("inviteEmail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    layout->addWidget(m_email);
    m_emailError = fieldErrorLabel(this, "inviteEmailError");
    layout->addWidget(m_emailError);

    m_typeCaption = plainLabel(this, "inviteTypeCaption", roles::kMuted);
    layout->addWidget(m_typeCaption);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // The exclusive group turns the two checkable buttons into one choice: checking one unchecks
    // the other.
    m_type = new QButtonGroup(this);
    m_type->setExclusive(true);
    m_view = makeActionButton(this, "inviteTypeView", ButtonLook::outlined, icons::visibility);
    m_takeover =
        makeActionButton(this, "inviteTypeTakeover", ButtonLook::outlined, accountIcons::adminPanelSettings);
    for (QPushButton* b : {m_view, m_takeover}) {
        b->setCheckable(true);
        segments->addWidget(b, 1);
    }
    // The enum values serve as button ids, so submitInvite can cast checkedId() straight back to
    // the access type. A new access type needs a button registered in the same way.
    m_type->addButton(m_view, static_cast<int>(EmergencyAccessType::view));
    m_type->addButton(m_takeover, static_cast<int>(EmergencyAccessType::takeover));
    // One button has to be checked from the start, because checkedId() returns -1 while none is.
    // After that the exclusive group does not let a click uncheck the current button without
    // choosing the other.
    m_view->setChecked(true);
    layout->addLayout(segments);

    m_waitCaption = plainLabel(this, "inviteWaitCaption", roles::kMuted);
    layout->addWidget(m_waitCaption);
    m_wait = new QComboBox(this);
    m_wait->setObjectName(QStringLiteral("inviteWaitDays"));
    // Each entry carries its number of days as item data and no text yet. submitInvite reads the
    // data, so the choice does not depend on the translated label.
    for (int days : waitDayChoices()) {
        m_wait->addItem(QString(), days);
    }
    // 7 is at index 3 of the choices, so the fourth entry is preselected. If 7 were taken out of
    // the list, indexOf would give -1, nothing would be selected, and submitInvite would fall back
    // to 7 days.
    m_wait->setCurrentIndex(static_cast<int>(waitDayChoices().indexOf(7)));
    layout->addWidget(m_wait);

    layout->addSpacing(16);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("inviteCancel"));
    setRole(m_cancel, roles::kTextButton);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_invite = new BusyButton(18, this);
    m_invite->setObjectName(QStringLiteral("inviteSubmit"));
    setRole(m_invite, roles::kFilledButton);
    // As the dialog's default button it is also pressed by Enter in one of the text fields.
    m_invite->setDefault(true);
    connect(m_invite, &QPushButton::clicked, this, &EmergencyInviteDialog::submitInvite);
    Row{Stretch{1}, m_cancel, m_invite}.addTo(layout);

    bindTexts(this, [this, title](const AppLocalizations& l) {
        setWindowTitle(l.addTrustedContact());
        title->setText(l.addTrustedContact());
        m_name->setPlaceholderText(l.trustedContactName());
        m_name->setAccessibleName(l.trustedContactName());
        m_email->setPlaceholderText(l.trustedContactEmail());
        m_email->setAccessibleName(l.trustedContactEmail());
        m_typeCaption->setText(l.accessType());
        m_view->setText(buttonText(l.accessTypeReadOnly()));
        m_takeover->setText(buttonText(l.accessTypeTakeover()));
        m_waitCaption->setText(l.waitPeriod());
        m_wait->setAccessibleName(l.waitPeriod());
        // The labels are derived from the item data, not from waitDayChoices(), so order and count
        // match the combo box: index 3 holds 7 and gets the text of daysCount(7).
        for (int i = 0; i < m_wait->count(); ++i) {
            m_wait->setItemText(i, l.daysCount(m_wait->itemData(i).toInt()));
        }
        m_cancel->setText(buttonText(l.cancel()));
        m_invite->setLabel(buttonText(l.sendInvitation()));
        m_invite->setAccessibleName(l.sendInvitation());
    });
}

// Both fields are checked before returning, so the user sees both messages after one attempt.
// Blanks around the text do not count: a name of spaces is treated as missing. The e-mail only
// needs an @ somewhere, so "a@" passes here.
bool EmergencyInviteDialog::validate() {
    const auto l = AppLocalizations::of(this);
    const QString name = m_name->text().trimmed();
    const QString email = m_email->text().trimmed();
    const QString nameError = name.isEmpty() ? l->requiredField() : QString();
    const QString emailError = email.isEmpty()                     ? l->requiredField()
                               : !email.contains(QLatin1Char('@')) ? l->invalidEmail()
                                                                   : QString();
    // Also called for a valid field, with an empty message, so that the outcome of this attempt
    // replaces that of the last one.
    showFieldError(m_nameError, nameError, m_name);
    showFieldError(m_emailError, emailError, m_email);
    return nameError.isEmpty() && emailError.isEmpty();
}

// The busy mark on the invite button doubles as the guard that submitInvite reads, so a second
// submit while a request is running returns early.
void EmergencyInviteDialog::setBusy(bool busy) {
    m_invite->setBusy(busy);
    m_cancel->setEnabled(!busy);
}

void EmergencyInviteDialog::submitInvite() {
    if (m_invite->isBusy() || !validate()) {
        return;
    }
    setBusy(true);
    const auto type = static_cast<EmergencyAccessType>(m_type->checkedId());
    // currentData() is invalid when no entry is selected; the fallback is the same 7 days the
    // constructor preselects.
    const int days = m_wait->currentData().isValid() ? m_wait->currentData().toInt() : 7;
    const auto list = m_container.read(EmergencyAccessListProvider);
    runFor(
        this, list->invite(type, m_email->text().trimmed(), m_name->text().trimmed(), days),
        [this](EmergencyInviteResult result) {
            // The result must be stored before accept(), since accept() emits the dialog's signals
            // and whoever handles them may read result() at once.
            m_result = std::move(result);
            accept(); // the busy mark stays until the form is gone
        },
        [this](const Failure& failure) {
            const auto l = AppLocalizations::of(this);
            // The message goes to the parent's snack bar host, or to this dialog's own when it has
            // no parent. Without a host the message is skipped, but the form is still released
            // below.
            if (auto* snack = SnackBarHost::of(parentWidget() ? parentWidget() : this)) {
                snack->showError(
                    failureWithDetail(*l, failure, &AppLocalizations::emergencyAccessErrorWithDetail));
            }
            setBusy(false);
        });
}

InviteTokenSheet::InviteTokenSheet(ProviderContainer& container, QString token, QWidget* parent)
    : QDialog(parent), m_container(container), m_token(std::move(token)) {
    setObjectName(QStringLiteral("InviteTokenSheet"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* headRow = new QHBoxLayout;
    auto* warning = makeIconLabel(icons::warningAmber, 24, this, roles::kError);
    headRow->addWidget(warning);
    auto* heading = plainLabel(this, "tokenHeading", roles::kTitle);
    headRow->addWidget(heading, 1);
    layout->addLayout(headRow);
    auto* hint = plainLabel(this, "tokenHint", roles::kMuted);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    // The label reads the member, not the parameter: the parameter was already moved from in the
    // initialiser list.
    auto* tokenText = new QLabel(m_token, this);
    tokenText->setObjectName(QStringLiteral("inviteToken"));
    // Plain text keeps QLabel from interpreting characters of the token as markup, so what is
    // shown and selected is exactly the token.
    tokenText->setTextFormat(Qt::PlainText);
    tokenText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    tokenText->setWordWrap(true);
    QFont mono = fixedPitchFont(13);
    tokenText->setFont(mono);
    layout->addWidget(tokenText);
    auto* copyButton = makeActionButton(this, "copyTokenButton", ButtonLook::filled, icons::contentCopy);
    copyButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(copyButton, &QPushButton::clicked, this, &InviteTokenSheet::copyInviteToken);
    layout->addWidget(copyButton);
    auto* closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("closeTokenButton"));
    setRole(closeButton, roles::kTextButton);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(closeButton, 0, Qt::AlignHCenter);

    tokenText->setProperty(roles::kProperty, roles::kAccentTokenBox);
    // The local widget pointers are captured by copy because the callback outlives the
    // constructor; the widgets themselves are children of this dialog.
    bindTexts(this, [=, this](const AppLocalizations& l) {
        setWindowTitle(l.invitationToken());
        heading->setText(l.invitationToken());
        hint->setText(l.emergencyTokenHandoverHint());
        copyButton->setText(buttonText(l.copy()));
        copyButton->setAccessibleName(l.copy());
        closeButton->setText(buttonText(l.close()));
    });
}

void InviteTokenSheet::copyInviteToken() {
    // A token lets its holder take up the grant: it leaves the clipboard after 30 s.
    const auto clipboard = m_container.read(clipboardServiceProvider);
    // The confirmation belongs in the completion callback, so it appears only after the copy has
    // succeeded.
    runFor(
        this, clipboard->copyWithAutoClear(m_token),
        [this] {
            if (auto* snack = SnackBarHost::of(parentWidget() ? parentWidget() : this)) {
                snack->showMessage(AppLocalizations::of(this)->tokenCopied(), kSnackBarCopiedMs);
            }
        },
        [](const Failure&) {});
}

} // namespace kelvory
