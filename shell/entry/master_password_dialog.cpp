#include "shell/entry/master_password_dialog.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/secret_widgets.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/server_sign_in_page.h"

#include "platform/async.h"
#include "platform/run_for.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <QCoroSignal>

namespace kelvory {

MasterPasswordDialog::MasterPasswordDialog(MasterPasswordVerifier onVerify, QWidget* parent)
    : QDialog(parent), m_onVerify(std::move(onVerify)) {
    setObjectName(QStringLiteral("MasterPasswordDialog"));
    setMinimumWidth(420);
    auto* lock = makeIconLabel(icons::lockOutline, 20, this, roles::kAccent);
    auto* title = plainLabel(this, "dialogTitle");
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* message = plainLabel(this, "dialogMessage", roles::kMuted);
    auto* passwordEdit = new PasswordField;
    passwordEdit->setObjectName(QStringLiteral("repromptPasswordField"));
    m_password = new LabeledField(passwordEdit, this);

    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("repromptCancel"));
    m_cancel->setAutoDefault(false);
    setRole(m_cancel, roles::kTextButton);
    m_verify = new BusyButton(18, this);
    m_verify->setObjectName(QStringLiteral("repromptVerify"));
    m_verify->setAutoDefault(false);
    setRole(m_verify, roles::kFilledButton);
    m_verify->setMinimumWidth(120);
    Column{Row{Cell{lock, 0, Qt::AlignTop}, Cell{title, 1}}.spacing(8),
           Space{16},
           message,
           Space{16},
           m_password,
           Space{24},
           Row{Stretch{1}, m_cancel, m_verify}.spacing(8)}
        .margins(24)
        .spacing(0)
        .attachTo(this);

    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kCancelledResult); });
    connect(m_verify, &QPushButton::clicked, this, &MasterPasswordDialog::submit);
    connect(passwordEdit, &QLineEdit::returnPressed, this, &MasterPasswordDialog::submit);
    setTabOrder(passwordEdit, m_cancel);
    setTabOrder(m_cancel, m_verify);
    bindTexts(this, [=, this](const AppLocalizations& l) {
        setWindowTitle(l.verificationRequired());
        title->setText(l.verificationRequired());
        message->setText(l.repromptRequiredMessage());
        m_password->setCaption(l.masterPassword());
        m_cancel->setText(l.cancel());
        m_verify->setLabel(l.verify());
    });
    passwordEdit->setFocus();
}

PasswordField* MasterPasswordDialog::passwordEdit() const {
    return static_cast<PasswordField*>(m_password->edit());
}

std::optional<bool> MasterPasswordDialog::answerOf(int result) {
    if (result == QDialog::Accepted) {
        return true;
    }
    if (result == kCancelledResult) {
        return false;
    }
    return std::nullopt;
}

void MasterPasswordDialog::keyPressEvent(QKeyEvent* event) {
    // Enter belongs to the field (it submits); QDialog would otherwise press a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        submit();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MasterPasswordDialog::setBusy(bool busy) {
    m_busy = busy;
    m_verify->setBusy(busy);
    m_cancel->setEnabled(!busy);
}

void MasterPasswordDialog::submit() {
    if (m_busy) {
        return;
    }
    runFor(this, verifyTask(m_password->edit()->text()), QStringLiteral("MasterPasswordDialog"));
}

QCoro::Task<> MasterPasswordDialog::verifyTask(QString password) {
    const Steps step(this);
    setBusy(true);
    m_password->setError(QString());
    std::optional<bool> verified;
    try {
        auto verify = m_onVerify;
        const bool ok = co_await step(verify(std::move(password)));
        verified = ok;
    } catch (const std::exception&) {
        verified.reset();
    }
    if (verified == true) {
        accept();
        co_return;
    }
    setBusy(false);
    // A check that failed with an error is not a wrong password: it says so, and the user may
    // try again.
    const auto l = AppLocalizations::of(this);
    m_password->setError(verified ? l->incorrectPassword() : l->verificationFailed());
    m_password->edit()->clear();
    m_password->edit()->setFocus();
}

namespace {
// Tells the waiting caller that the dialog has closed.
class DialogClosed : public QObject {
    Q_OBJECT
signals:
    void closed();
};
} // namespace

QCoro::Task<std::optional<bool>> showMasterPasswordDialog(Navigator* navigator,
                                                          MasterPasswordVerifier onVerify) {
    if (navigator == nullptr) {
        co_return std::nullopt;
    }
    auto answer = std::make_shared<std::optional<bool>>();
    auto* dialog = new MasterPasswordDialog(std::move(onVerify));
    // The navigator hands over the result and then deletes the dialog; a dialog taken down with
    // its window without a result answers none.
    auto closed = std::make_shared<DialogClosed>();
    DialogClosed* signal = closed.get();
    QObject::connect(dialog, &QObject::destroyed, signal, &DialogClosed::closed);
    // The callback keeps the signal's object alive while the resumed caller finishes.
    navigator->openDialog(dialog, [answer, closed](int result) {
        *answer = MasterPasswordDialog::answerOf(result);
        emit closed->closed();
    });
    co_await qCoro(signal, &DialogClosed::closed);
    co_return *answer;
}

DialogSessionUi::DialogSessionUi(std::function<Navigator*()> navigatorOf)
    : m_navigatorOf(std::move(navigatorOf)) {}

Navigator* DialogSessionUi::navigatorFor(const QPointer<QObject>& context) const {
    Navigator* navigator = nullptr;
    if (auto* widget = qobject_cast<QWidget*>(context.data())) {
        navigator = widget->window()->findChild<Navigator*>();
    }
    if (navigator == nullptr && m_navigatorOf) {
        navigator = m_navigatorOf();
    }
    return navigator;
}

QCoro::Task<std::optional<bool>> DialogSessionUi::askMasterPassword(QPointer<QObject> context,
                                                                    PasswordCheck check) {
    co_return co_await showMasterPasswordDialog(navigatorFor(context), std::move(check));
}

QCoro::Task<bool> DialogSessionUi::signInToServer(QPointer<QObject> context) {
    Navigator* navigator = navigatorFor(context);
    if (navigator == nullptr) {
        co_return false;
    }
    auto* page = qobject_cast<ServerSignInPage*>(
        navigator->push(ServerSignInRoute{.purpose = serverSignInPurposeOf(context.data())}));
    if (page == nullptr) {
        co_return false;
    }
    // The page answers exactly once, at the latest when it is destroyed; it may be gone by the
    // time the answer is taken, so the answer goes through an object of this call's own.
    auto answered = std::make_shared<DialogClosed>();
    auto signedIn = std::make_shared<bool>(false);
    QObject::connect(page, &ServerSignInPage::finished, answered.get(), [answered, signedIn](bool ok) {
        *signedIn = ok;
        emit answered->closed();
    });
    co_await qCoro(answered.get(), &DialogClosed::closed);
    co_return *signedIn;
}

QString DialogSessionUi::repromptReason(QPointer<QObject> context) const {
    const QObject* screen = context.data();
    if (screen == nullptr && m_navigatorOf) {
        screen = m_navigatorOf();
    }
    return AppLocalizations::of(screen)->verifyWithBiometricsToAccess();
}

} // namespace kelvory

#include "master_password_dialog.moc"
