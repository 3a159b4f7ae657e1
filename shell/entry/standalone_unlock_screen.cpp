/*
 * Builds the master password form for the vault on this device and maps the unlock notifier's
 * state onto it. Enter or the button leads to submitStandaloneUnlock, which passes the password to
 * the notifier; the notifier's changed signal then leads back to render, which sets error, busy
 * look and notice. The restore notice's signal and the text binding call render too, so it must
 * not depend on what triggered it. Two local flags, m_requiredShown and m_leaving, hold what the
 * notifier doesn't know, and setting them signals nothing by itself.
 */
#include "shell/entry/standalone_unlock_screen.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/secret_widgets.h"
#include "l10n/failure_text.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/standalone_form.h"

#include "platform/async.h"
#include "platform/run_for.h"
#include "session/standalone/standalone_unlock_notice.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault_mode.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvory {

StandaloneUnlockScreen::StandaloneUnlockScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.read(StandaloneUnlockNotifierProvider)),
      m_reason(container.read(standaloneUnlockNoticeProvider)) {
    setObjectName(QStringLiteral("StandaloneUnlockScreen"));
    StandaloneFormPage page(this);
    m_notice = new QWidget(page.content());
    m_notice->setObjectName(QStringLiteral("restoreNotice"));
    auto* noticeIcon = makeIconLabel(icons::checkCircle, 20, m_notice, roles::kAccent);
    m_noticeText = plainLabel(m_notice, "restoreNoticeText");
    m_noticeText->setWordWrap(true);
    Row{Cell{noticeIcon, 0, Qt::AlignTop}, Cell{m_noticeText, 1}}
        .margins(0, 0, 0, 16)
        .spacing(8)
        .attachTo(m_notice);
    page.form()->addWidget(m_notice);
    // passwordEdit() casts the field's edit back to PasswordField without a check, so the object
    // made here has to stay of that type.
    auto* passwordEdit = new PasswordField;
    passwordEdit->setObjectName(QStringLiteral("standaloneUnlockPassword"));
    m_password = new LabeledField(passwordEdit, page.content());
    page.form()->addWidget(m_password);
    addGap(page.form(), 24);
    m_unlock = new BusyButton(20, page.content());
    m_unlock->setObjectName(QStringLiteral("standaloneUnlockButton"));
    setRole(m_unlock, roles::kFilledButton);
    page.form()->addWidget(m_unlock);
    addGap(page.below(), 16);
    m_serverMode = new QPushButton(page.content());
    m_serverMode->setObjectName(QStringLiteral("switchToServerModeButton"));
    setRole(m_serverMode, roles::kTextButton);
    page.below()->addWidget(m_serverMode, 0, Qt::AlignHCenter);

    // Enter and the button share one slot. Enter in the field does not go through the button, so
    // the button's busy look can't stop it and submitStandaloneUnlock tests for a running unlock
    // itself.
    connect(passwordEdit, &QLineEdit::returnPressed, this, &StandaloneUnlockScreen::submitStandaloneUnlock);
    connect(m_unlock, &QPushButton::clicked, this, &StandaloneUnlockScreen::submitStandaloneUnlock);
    connect(m_serverMode, &QPushButton::clicked, this, &StandaloneUnlockScreen::leaveStandaloneForServer);
    // The first key stroke or a reveal after a failure takes its message away.
    connect(passwordEdit, &QLineEdit::textEdited, this, [this] { m_notifier->resetStandaloneUnlock(); });
    connect(passwordEdit, &PasswordField::revealedChanged, this,
            [this] { m_notifier->resetStandaloneUnlock(); });
    // The shared pointers held as members keep both senders alive for as long as this screen
    // exists.
    connect(m_notifier.get(), &StandaloneUnlockNotifier::changed, this, &StandaloneUnlockScreen::render);
    connect(m_reason.get(), &StandaloneUnlockNotice::changed, this, &StandaloneUnlockScreen::render);
    setTabOrder(passwordEdit, m_unlock);
    setTabOrder(m_unlock, m_serverMode);

    // The lambda outlives the constructor, so it takes the local page by value. It ends with
    // render() because the error and the notice are localized texts too and have to follow the
    // other labels.
    bindTexts(this, [=, this](const AppLocalizations& l) {
        page.title()->setText(l.localVault());
        page.subtitle()->setText(l.enterMasterPasswordToUnlockVault());
        m_password->setCaption(l.masterPassword());
        m_unlock->setLabel(l.unlock());
        m_serverMode->setText(l.switchToServerMode());
        m_serverMode->setAccessibleName(l.switchToServerMode());
        render();
    });
    // Focused once the screen is in its window (the gate swaps it in after it is made).
    QTimer::singleShot(0, passwordEdit, [passwordEdit] { passwordEdit->setFocus(); });
}

PasswordField* StandaloneUnlockScreen::passwordEdit() const {
    return static_cast<PasswordField*>(m_password->edit());
}

QString StandaloneUnlockScreen::restoreNoticeText() const {
    return m_noticeText->text();
}

// Derives everything shown from the current state, so calling it twice changes nothing. It has to
// follow each change of m_leaving, which no signal reports.
void StandaloneUnlockScreen::render() {
    const StandaloneUnlockState& state = m_notifier->state();
    const bool restored = m_reason->reason() == StandaloneUnlockNotice::Reason::restored;
    m_notice->setVisible(restored);
    const bool busy = std::holds_alternative<StandaloneUnlockBusy>(state);
    m_unlock->setBusy(busy);
    // Leaving is closed both during an unlock and while the mode is being stored, so the two can't
    // overlap.
    m_serverMode->setEnabled(!busy && !m_leaving);
    const auto l = AppLocalizations::of(this);
    m_noticeText->setText(restored ? l->vaultRestoredUnlock() + QLatin1Char('\n') +
                                         l->restoredVaultOpensWithBackupPassword()
                                   : QString());
    // A failure is tested first. After a wrong password the field is already empty, so a second
    // Enter sets m_requiredShown, yet the state is still StandaloneUnlockFailed and its text
    // stays.
    if (const auto* failed = std::get_if<StandaloneUnlockFailed>(&state)) {
        m_password->setError(failureText(*l, failed->failure));
    } else if (m_requiredShown) {
        m_password->setError(l->requiredField());
    } else {
        m_password->setError(QString());
    }
}

void StandaloneUnlockScreen::submitStandaloneUnlock() {
    // Enter while an unlock runs starts nothing.
    if (std::holds_alternative<StandaloneUnlockBusy>(m_notifier->state()) || m_leaving) {
        return;
    }
    // Taken as typed, without trimming, because spaces can belong to a password: three spaces
    // count as input. The local copy is also what survives the clearing of the field below.
    const QString password = m_password->edit()->text();
    m_requiredShown = password.isEmpty();
    if (m_requiredShown) {
        render();
        return;
    }
    // The notifier has the password now: it does not stay in the field behind the vault.
    m_password->edit()->clear();
    // Emptying the field emitted no textEdited, which Qt sends for user edits only, so it did not
    // call resetStandaloneUnlock. A failed unlock is not handled here; it arrives as a state in
    // render.
    runFor(this, m_notifier->unlockStandaloneVault(password), QStringLiteral("StandaloneUnlockScreen"));
}

void StandaloneUnlockScreen::leaveStandaloneForServer() {
    if (m_leaving || std::holds_alternative<StandaloneUnlockBusy>(m_notifier->state())) {
        return;
    }
    // Set before the write starts, so a second click or an Enter meanwhile is refused. After
    // success it stays set, since the success callback is empty; a failure alone reopens the
    // screen.
    m_leaving = true;
    render();
    // The local vault (database, salt, verifier) stays: choosing standalone again unlocks it.
    runFor(
        this, storeVaultMode(m_container, QStringLiteral("server")), [] {},
        [this](const Failure& failure) {
            m_leaving = false;
            render();
            showErrorSnackBar(this, failureText(*AppLocalizations::of(this), failure));
        });
}

} // namespace kelvory
