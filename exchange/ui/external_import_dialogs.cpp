/*
 * Provides the credential dialogs for imports from KeePass and 1Password, and a coroutine that
 * shows one and waits for its answer. The base class builds the title, an empty form and the
 * buttons; each subclass puts its fields into the form, binds its texts and supplies validate().
 * The connect button leads to submit(), which accepts the dialog only when validate() passes and
 * otherwise refits the height to the messages shown. The subclasses' credentials() read the fields
 * directly, so they are meaningful once the dialog was accepted and while it still exists.
 */
#include "exchange/ui/external_import_dialogs.h"
#include "exchange/ui/keepass_password_dialog.h"
#include "exchange/ui/onepassword_sign_in_dialog.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/field_error.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/secret_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <chrono>

namespace kelvory {

namespace {
// "insert_drive_file" of the icon font.
constexpr IconGlyph kFileIcon{0xe24d};
// The sign-in host the 1Password tool uses by default, as the address field's example.
const QString kOnePasswordExampleAddress = QStringLiteral("https://my.1password.com");

// Doubles each ampersand, because Qt takes a single one in a button's text as the mark of a
// shortcut key.
QString dialogButtonText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

// Splits at both kinds of slash whatever the platform: "C:\data\a.kdbx" and "/data/a.kdbx" both
// give "a.kdbx". A name without a slash comes back whole, a path ending in one gives an empty
// string. The split yields at least one part, so last() has something to return.
QString fileNameOfPath(const QString& path) {
    return path.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
}

bool isOnePasswordAddress(const QString& trimmed) {
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

namespace detail {
QCoro::Task<int> openCredentialDialog(QPointer<QWidget> context, QDialog* dialog) {
    // The answer is passed through a timer of this frame: whoever opened the dialog deletes it
    // once it finishes, and an await on the dialog itself would then never resume. The timer
    // runs until the dialog finishes, which makes it fire at once.
    QTimer waiter;
    waiter.setSingleShot(true);
    waiter.start(std::chrono::hours(24));
    int code = QDialog::Rejected;
    // Connected before the dialog opens, so that even an immediate finish is seen. The timer is
    // also the connection's context: when this frame ends the connection goes with it, and the
    // captured references cannot be used afterwards.
    QObject::connect(dialog, &QDialog::finished, &waiter, [&waiter, &code](int result) {
        code = result;
        // Restarts the running timer with no delay. The timeout comes from the event loop, so the
        // coroutine resumes after the dialog's finished signal has been delivered and not in the
        // middle of it.
        waiter.start(0);
    });
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (navigator != nullptr) {
        navigator->openDialog(dialog);
    } else {
        // Without a navigator the dialog is opened here. Setting a parent also replaces the window
        // flags, so Qt::Dialog is passed along to keep it a window of its own instead of a child
        // drawn inside the parent.
        dialog->setParent(context ? context->window() : nullptr, dialog->windowFlags() | Qt::Dialog);
        // Window modality blocks the parent's windows; with no parent the whole application is
        // blocked instead.
        dialog->setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
        // Deferred, because the dialog is still emitting its signal at this point.
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->open();
    }
    co_await qCoro(waiter).waitForTimeout();
    co_return code;
}
} // namespace detail

// Lays out the title, the form and the button row. The form is still empty here; subclasses fill
// it in their constructors, which is why the height is not settled until the dialog is shown.
CredentialDialog::CredentialDialog(QWidget* parent) : QDialog(parent) {
    // 400 wide whatever the texts; the height follows the content (fitHeight). A fixed-size
    // layout would make the width the content's too.
    setFixedWidth(400);
    m_title = plainLabel(this, "credentialDialogTitle", roles::kTitle);
    m_title->setWordWrap(true);
    m_form = new QVBoxLayout;
    m_form->setSpacing(0);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("credentialCancel"));
    setRole(m_cancel, roles::kTextButton);
    // Push buttons in a dialog are auto-default, so Enter would press Cancel while it has the
    // focus. Turned off, Enter goes to the connect button.
    m_cancel->setAutoDefault(false);
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("credentialConnect"));
    setRole(m_connect, roles::kFilledButton);
    m_connect->setMinimumSize(64, 40);
    m_connect->setDefault(true);
    Column{m_title, m_form, Row{Stretch{1}, m_cancel, m_connect}}
        .margins(24, 24, 24, 16)
        .spacing(16)
        .attachTo(this);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Goes to submit() and not straight to accept(), so the fields are checked first.
    connect(m_connect, &QPushButton::clicked, this, &CredentialDialog::submit);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_cancel->setText(dialogButtonText(l.cancel()));
        m_cancel->setAccessibleName(l.cancel());
        m_connect->setText(dialogButtonText(l.connect()));
        m_connect->setAccessibleName(l.connect());
    });
}

void CredentialDialog::setTitle(const QString& title) {
    m_title->setText(title);
    setWindowTitle(title);
}

// Both out-pointers are written without a check and must not be null. The label comes back without
// text; the caller sets it when binding its texts, so that it follows the language.
QLineEdit* CredentialDialog::addField(const char* objectName, IconGlyph glyph, QLabel** label,
                                      QLabel** error) {
    auto* edit = new QLineEdit(this);
    placeField(edit, objectName, glyph, label, error);
    return edit;
}

PasswordField* CredentialDialog::addPasswordField(const char* objectName, QLabel** label, QLabel** error) {
    auto* edit = new PasswordField(this);
    placeField(edit, objectName, icons::lockOutline, label, error);
    return edit;
}

// Shared by both kinds of field: label, input and error line are stacked in the form in that
// order, so fields appear in the order they are added.
void CredentialDialog::placeField(QLineEdit* edit, const char* objectName, IconGlyph glyph, QLabel** label,
                                  QLabel** error) {
    *label = plainLabel(this, "credentialFieldLabel");
    edit->setObjectName(QString::fromLatin1(objectName));
    addFieldIcon(edit, themedIcon(glyph, &ColorScheme::onSurfaceVariant, 20));
    *error = fieldErrorLabel(this, "credentialFieldError");
    (*error)->setContentsMargins(0, 4, 0, 0);
    (*label)->setBuddy(edit);
    m_form->addWidget(*label);
    m_form->addSpacing(4);
    m_form->addWidget(edit);
    m_form->addWidget(*error);
}

// Activates the layout first, so that labels just shown or hidden are counted. Wrapped text needs
// a height that depends on the fixed width, hence the height for that width where the layout
// supports it.
void CredentialDialog::fitHeight() {
    QLayout* column = layout();
    column->activate();
    setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(width())
                                               : column->totalSizeHint().height());
}

// Fits before the window appears, when the subclass has added its fields and texts.
void CredentialDialog::showEvent(QShowEvent* event) {
    fitHeight();
    QDialog::showEvent(event);
}

void CredentialDialog::submit() {
    if (validate()) {
        accept();
        return;
    }
    // The messages under the fields take room; those gone give it back.
    fitHeight();
}

KeePassPasswordDialog::KeePassPasswordDialog(const QString& path, QWidget* parent)
    : CredentialDialog(parent) {
    setObjectName(QStringLiteral("KeePassPasswordDialog"));
    auto* fileRow = new QHBoxLayout;
    fileRow->setSpacing(6);
    fileRow->addWidget(makeIconLabel(kFileIcon, 16, this, roles::kMuted));
    auto* fileName = plainLabel(this, "keePassFileName", roles::kMuted);
    QFont small = fileName->font();
    small.setPixelSize(12);
    fileName->setFont(small);
    const QString name = fileNameOfPath(path);
    // Measured with the small font set above, so the order matters. A name wider than 320 pixels
    // is cut with an ellipsis at its end; the tooltip has it whole.
    fileName->setText(fileName->fontMetrics().elidedText(name, Qt::ElideRight, 320));
    fileName->setToolTip(name);
    fileRow->addWidget(fileName, 1);
    form()->addLayout(fileRow);
    form()->addSpacing(16);
    QLabel* label = nullptr;
    m_password = addPasswordField("keePassPassword", &label, &m_passwordError);
    // Enter clicks the button, so it passes through the same check.
    connect(m_password, &QLineEdit::returnPressed, connectButton(), &QPushButton::click);
    m_password->setFocus();
    bindTexts(this, [this, label](const AppLocalizations& l) {
        setTitle(l.keePassMasterPassword());
        label->setText(l.keePassMasterPassword());
        setFieldName(m_password, l.keePassMasterPassword());
    });
}

// Returned untrimmed, since spaces can be part of a password.
QString KeePassPasswordDialog::credentials() const {
    return m_password->text();
}

bool KeePassPasswordDialog::validate() {
    const auto l = AppLocalizations::of(this);
    const bool ok = !m_password->text().isEmpty();
    showFieldError(m_passwordError, ok ? QString() : l->requiredField());
    return ok;
}

OnePasswordSignInDialog::OnePasswordSignInDialog(QWidget* parent) : CredentialDialog(parent) {
    setObjectName(QStringLiteral("OnePasswordSignInDialog"));
    auto* notice = new QFrame(this);
    notice->setObjectName(QStringLiteral("onePasswordNotice"));
    notice->setAttribute(Qt::WA_StyledBackground);
    auto* noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(10, 10, 10, 10);
    noticeRow->setSpacing(8);
    noticeRow->addWidget(makeIconLabel(icons::info, 16, notice, roles::kMuted), 0, Qt::AlignTop);
    auto* noticeText = plainLabel(notice, "onePasswordNoticeText", roles::kMuted);
    noticeText->setWordWrap(true);
    QFont small = noticeText->font();
    small.setPixelSize(12);
    noticeText->setFont(small);
    noticeRow->addWidget(noticeText, 1);
    notice->setProperty(roles::kProperty, roles::kFieldNotice);
    form()->addWidget(notice);
    form()->addSpacing(16);
    QLabel* addressLabel = nullptr;
    m_address = addField("onePasswordAddress", icons::link, &addressLabel, &m_addressError);
    m_address->setPlaceholderText(kOnePasswordExampleAddress);
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    form()->addSpacing(16);
    QLabel* emailLabel = nullptr;
    m_email = addField("onePasswordEmail", icons::email, &emailLabel, &m_emailError);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // Enter in the first field only moves on to the second; Enter there submits.
    connect(m_address, &QLineEdit::returnPressed, m_email, [this] { m_email->setFocus(); });
    connect(m_email, &QLineEdit::returnPressed, connectButton(), &QPushButton::click);
    m_address->setFocus();
    bindTexts(this, [this, addressLabel, emailLabel, noticeText](const AppLocalizations& l) {
        // A product name, the same in each language, so it does not come from the catalogue.
        setTitle(QStringLiteral("1Password"));
        noticeText->setText(l.onePasswordCliRequired());
        addressLabel->setText(l.accountUrl());
        setFieldName(m_address, l.accountUrl());
        emailLabel->setText(l.accountEmail());
        setFieldName(m_email, l.accountEmail());
    });
}

// Trims just as validate() does, so the values returned are the ones that were checked.
OnePasswordSignIn OnePasswordSignInDialog::credentials() const {
    return {m_address->text().trimmed(), m_email->text().trimmed()};
}

// Checks both fields before answering, so all messages appear at once: "my.1password.com" with an
// empty email marks the first as an invalid address and the second as required. An empty error
// text stands for a field that is in order.
bool OnePasswordSignInDialog::validate() {
    const auto l = AppLocalizations::of(this);
    const QString address = m_address->text().trimmed();
    QString addressError;
    if (address.isEmpty()) {
        addressError = l->requiredField();
    } else if (!isOnePasswordAddress(address)) {
        addressError = l->invalidUrl();
    }
    const QString emailError = m_email->text().trimmed().isEmpty() ? l->requiredField() : QString();
    showFieldError(m_addressError, addressError);
    showFieldError(m_emailError, emailError);
    return addressError.isEmpty() && emailError.isEmpty();
}

} // namespace kelvory
