#include "shell/entry/lock_screen.h"

#include "l10n/failure_text.h"
#include "l10n/log_out_text.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/screen_background.h"
#include "kit/widgets/secret_widgets.h"
#include "shell/entry/entry_widgets.h"

#include "platform/async.h"
#include "platform/run_for.h"
#include "session/auth/lock_notifier.h"
#include "session/vault/vault_notifier.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace kelvory {

LockScreen::LockScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_lock(container.read(LockStateProvider)) {
    setObjectName(QStringLiteral("LockScreen"));
    auto* content = new QWidget;
    auto* lockIcon = makeIconLabel(icons::lock, 64, content, roles::kAccent);
    auto* title = plainLabel(content, "lockTitle", roles::kHeadline);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* subtitle = plainLabel(content, "lockSubtitle", roles::kMuted);
    subtitle->setAlignment(Qt::AlignCenter);

    auto* passwordEdit = new PasswordField;
    passwordEdit->setObjectName(QStringLiteral("lockPasswordField"));
    m_password = new LabeledField(passwordEdit, content);
    m_unlock = new BusyButton(20, content);
    m_unlock->setObjectName(QStringLiteral("unlockButton"));
    setRole(m_unlock, roles::kFilledButton);

    m_biometric = new QPushButton(content);
    m_biometric->setObjectName(QStringLiteral("biometricUnlockButton"));
    setRole(m_biometric, roles::kOutlinedButton);
    m_biometric->setIconSize(QSize(20, 20));
    m_biometric->setIcon(themedIcon(icons::fingerprint, &ColorScheme::primary, 20));
    m_biometricGap = new QWidget(content);
    m_biometricGap->setFixedHeight(12);
    m_biometricGap->hide();
    m_biometric->hide();
    connect(m_biometric, &QPushButton::clicked, this, [this] { unlockWithBiometrics(false); });

    m_signOut = new QPushButton(content);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    setRole(m_signOut, roles::kMutedTextButton);
    Column{Stretch{1},     Cell{lockIcon, 0, Qt::AlignHCenter},
           Space{24},      title,
           Space{8},       subtitle,
           Space{32},      m_password,
           Space{16},      m_unlock,
           m_biometricGap, m_biometric,
           Space{32},      Cell{m_signOut, 0, Qt::AlignHCenter},
           Stretch{1}}
        .margins(0)
        .spacing(0)
        .attachTo(content);

    Column{new ScreenBackground(new CenteredFormPanel(content, nullptr, 400))}.margins(0).attachTo(this);

    connect(passwordEdit, &QLineEdit::returnPressed, this, &LockScreen::unlockWithPassword);
    connect(m_unlock, &QPushButton::clicked, this, &LockScreen::unlockWithPassword);
    connect(m_signOut, &QPushButton::clicked, this, &LockScreen::signOut);
    setTabOrder(passwordEdit, m_unlock);
    setTabOrder(m_unlock, m_biometric);
    setTabOrder(m_biometric, m_signOut);

    bindTexts(this, [=, this](const AppLocalizations& l) {
        title->setText(l.vaultLocked());
        subtitle->setText(l.enterMasterPasswordToUnlock());
        m_password->setCaption(l.masterPassword());
        m_unlock->setLabel(l.unlock());
        m_biometric->setText(l.useBiometrics());
        m_biometric->setAccessibleName(l.useBiometrics());
        m_signOut->setText(l.signOutUseDifferentAccount());
        m_signOut->setAccessibleName(l.signOutUseDifferentAccount());
        if (!m_password->error().isEmpty()) {
            m_password->setError(l.incorrectPassword());
        }
    });
    // Focused once the screen is in its window (the home swaps it in after it is made).
    QTimer::singleShot(0, passwordEdit, [passwordEdit] { passwordEdit->setFocus(); });
    runFor(this, autoPromptBiometrics(), QStringLiteral("LockScreen"));
}

// A finger still awaited for this screen would unlock a vault nobody looks at.
LockScreen::~LockScreen() {
    if (m_biometricRunning) {
        m_lock->cancelBiometricUnlock();
    }
}

PasswordField* LockScreen::passwordEdit() const {
    return static_cast<PasswordField*>(m_password->edit());
}

void LockScreen::setBusy(bool busy) {
    m_busy = busy;
    m_unlock->setBusy(busy);
    m_biometric->setEnabled(!busy);
    m_signOut->setEnabled(!busy);
}

void LockScreen::unlockWithPassword() {
    // Enter while an unlock runs starts nothing.
    if (m_busy) {
        return;
    }
    const QString password = m_password->edit()->text();
    if (password.isEmpty()) {
        return;
    }
    // The unlock has the password: it does not stay in the field behind the vault.
    m_password->edit()->clear();
    runFor(this, passwordTask(password), QStringLiteral("LockScreen"));
}

QCoro::Task<> LockScreen::passwordTask(QString password) {
    const Steps step(this);
    setBusy(true);
    // Also when the lock notifier went meanwhile: the screen then ignores the cancellation.
    const auto idle = atEnd(this, [this] { setBusy(false); });
    m_password->setError(QString());
    auto lock = m_lock;
    const UnlockResult unlocked = co_await step(lock->unlockWithPassword(std::move(password)));
    if (!unlocked) {
        // Only a refused password is the user's to retype; a store that cannot be read says so.
        const auto l10n = AppLocalizations::of(this);
        m_password->setError(unlocked.failure->code == QLatin1String("wrong_password")
                                 ? l10n->incorrectPassword()
                                 : failureText(*l10n, *unlocked.failure));
        m_password->edit()->clear();
        m_password->edit()->setFocus();
    }
}

void LockScreen::unlockWithBiometrics(bool silent) {
    if (m_busy) {
        return;
    }
    runFor(this, biometricTask(silent), QStringLiteral("LockScreen"));
}

QCoro::Task<> LockScreen::biometricTask(bool silent) {
    const Steps step(this);
    setBusy(true);
    m_password->setError(QString());
    auto lock = m_lock;
    m_biometricRunning = true;
    const auto idle = atEnd(this, [this] {
        m_biometricRunning = false;
        setBusy(false);
    });
    const bool unlocked = co_await step(lock->biometricUnlock(AppLocalizations::of(this)->unlockAppTitle()));
    if (!unlocked && !silent) {
        m_password->setError(AppLocalizations::of(this)->incorrectPassword());
    }
}

QCoro::Task<> LockScreen::autoPromptBiometrics() {
    const Steps step(this);
    auto lock = m_lock;
    bool available = false;
    try {
        available = co_await step(lock->isBiometricUnlockAvailable());
    } catch (const std::exception&) {
        available = false;
    }
    m_biometricsAvailable = available;
    m_biometric->setVisible(available);
    m_biometricGap->setVisible(available);
    if (available && !m_autoPrompted) {
        m_autoPrompted = true;
        unlockWithBiometrics(true);
    }
}

void LockScreen::signOut() {
    if (m_busy) {
        return;
    }
    runFor(this, signOutAskingForPendingEdits(), QStringLiteral("LockScreen"));
}

QCoro::Task<> LockScreen::signOutAskingForPendingEdits() {
    const Steps step(this);
    auto vault = m_container.read(VaultStateProvider);
    // Edits made offline that still wait are named before the sign-out, which keeps them for
    // this account's next sign-in; with none it goes at once, as it always did.
    const std::optional<int> pending = co_await step(vault->pendingWriteCountOrNothing());
    Navigator* navigator = Navigator::of(this);
    if (pending.value_or(0) == 0 || !navigator) {
        runFor(QCoreApplication::instance(), vault->logoutVault(), QStringLiteral("LockScreen"));
        co_return;
    }
    const auto l = AppLocalizations::of(this);
    ConfirmDialog::ask(
        *navigator, l->logOutQuestion(), logOutMessage(*l, pending), l->logOut(), false, [vault](bool yes) {
            if (yes) {
                runFor(QCoreApplication::instance(), vault->logoutVault(), QStringLiteral("LockScreen"));
            }
        });
}

} // namespace kelvory
