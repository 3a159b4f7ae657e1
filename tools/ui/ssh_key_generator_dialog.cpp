/*
 * Builds the dialog's widgets once and from then on redraws them from its state: the optional key,
 * the generating flag, the revealed flag and the text of the error label. A click on a type button
 * enters generate(), which raises the generating flag, starts the key task and gives runFor one
 * callback for success and one for failure. Each callback changes the state first and calls
 * render() last, and the reveal button keeps the same order. render() only reads that state, so
 * code that changes it has to call render() afterwards for the screen to follow.
 */
#include "tools/ui/ssh_key_generator_dialog.h"

#include "shell/kit/icons.h"
#include "shell/kit/kit_roles.h"
#include "shell/kit/texts.h"
#include "shell/kit/theme.h"
#include "shell/kit/widgets/layout_widgets.h"
#include "shell/l10n/failure_text.h"
#include "tools/ui/tool_widgets.h"

#include "platform/run_for.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace kelvory {

namespace {

// One row per type button. The constructor loops over the rows, so their order in typeSpecs() is
// the order of the buttons on screen.
struct TypeSpec {
    SshKeyType type;
    const char* objectName;
    QString label; // the same in every language
};

const std::array<TypeSpec, 3>& typeSpecs() {
    static const std::array<TypeSpec, 3> specs = {{
        {SshKeyType::rsa, "sshTypeRsa", QStringLiteral("RSA")},
        {SshKeyType::ed25519, "sshTypeEd25519", QStringLiteral("Ed25519")},
        {SshKeyType::ecdsa, "sshTypeEcdsa", QStringLiteral("ECDSA (P-256)")},
    }};
    return specs;
}

// The private key is a secret: the box shows as many bullets as the item view does until the
// user asks to see it.
const QString kMaskedPrivateKey = QString(32, QChar(0x2022));

QLabel* fieldLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setProperty(roles::kProperty, roles::kMuted);
    return label;
}

// Key text has long runs without a space, so it wraps at any character instead of running out of
// the box sideways. The height is fixed from the font: with a line spacing of 15, four lines give
// 15 * 4 + 34 = 94 pixels, and longer text scrolls.
QPlainTextEdit* keyBox(QWidget* parent, const char* name, int lines) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setReadOnly(true);
    box->setFont(monospaceFont(12));
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAnywhere);
    box->setFixedHeight(box->fontMetrics().lineSpacing() * lines + 34);
    return box;
}

} // namespace

SshKeyGeneratorDialog::SshKeyGeneratorDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("sshKeyGeneratorDialog"));
    setMinimumWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);

    m_title = dialogTitle(this, "sshDialogTitle");
    column->addWidget(m_title);

    m_commentLabel = fieldLabel(this, "sshCommentLabel");
    column->addWidget(m_commentLabel);
    m_comment = new QLineEdit(this);
    m_comment->setObjectName(QStringLiteral("sshComment"));
    m_commentLabel->setBuddy(m_comment);
    column->addWidget(m_comment);

    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(8);
    for (const TypeSpec& spec : typeSpecs()) {
        auto* button = new QPushButton(spec.label, this);
        button->setObjectName(QString::fromLatin1(spec.objectName));
        button->setAccessibleName(spec.label);
        button->setProperty(roles::kProperty, roles::kOutlinedButton);
        button->setIconSize(QSize(20, 20));
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the
        // comment field could then press one and start a generation.
        button->setAutoDefault(false);
        typeRow->addWidget(button, 1);
        m_types.emplace(spec.type, button);
        // The lambda keeps its own copy of the type, so a later click does not depend on the loop
        // variable.
        const SshKeyType type = spec.type;
        connect(button, &QPushButton::clicked, this, [this, type] { generate(type); });
    }
    column->addLayout(typeRow);

    m_progress = new ProgressRing(28, this);
    m_progress->setObjectName(QStringLiteral("sshProgress"));
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("sshError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setProperty(roles::kProperty, roles::kError);
    column->addWidget(m_error);

    // Everything that describes a key sits in this one widget, so render() can hide or show it all
    // with a single call.
    m_result = new QWidget(this);
    m_result->setObjectName(QStringLiteral("sshResult"));
    auto* result = new QVBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(6);
    m_fingerprintLabel = fieldLabel(m_result, "sshFingerprintLabel");
    result->addWidget(m_fingerprintLabel);
    m_fingerprint = new QLineEdit(m_result);
    m_fingerprint->setObjectName(QStringLiteral("sshFingerprint"));
    m_fingerprint->setReadOnly(true);
    m_fingerprint->setFont(monospaceFont(12));
    result->addWidget(m_fingerprint);
    m_publicLabel = fieldLabel(m_result, "sshPublicKeyLabel");
    result->addWidget(m_publicLabel);
    m_public = keyBox(m_result, "sshPublicKey", 4);
    result->addWidget(m_public);
    auto* privateRow = new QHBoxLayout;
    m_privateLabel = fieldLabel(m_result, "sshPrivateKeyLabel");
    privateRow->addWidget(m_privateLabel, 1);
    m_reveal = new QToolButton(m_result);
    m_reveal->setObjectName(QStringLiteral("sshRevealPrivateKey"));
    m_reveal->setProperty(roles::kProperty, roles::kIconButton);
    m_reveal->setIconSize(QSize(20, 20));
    privateRow->addWidget(m_reveal);
    result->addLayout(privateRow);
    m_private = keyBox(m_result, "sshPrivateKey", 5);
    result->addWidget(m_private);
    column->addWidget(m_result);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("sshButtons"));
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("sshOk"));
    m_buttons->button(QDialogButtonBox::Ok)->setProperty(roles::kProperty, roles::kFilledButton);
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("sshCancel"));
    column->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        // The same condition under which render() enables OK. It is tested again here so that the
        // dialog cannot be accepted without a key, or with the old key while a new one is being
        // made.
        if (m_key && !m_generating) {
            accept();
        }
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_reveal, &QToolButton::clicked, this, [this] {
        m_revealed = !m_revealed;
        render();
    });
    // The icons are painted in colours of the current scheme, so a theme change has to draw them
    // again.
    connect(&Theme::instance(), &Theme::changed, this, &SshKeyGeneratorDialog::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        setWindowTitle(l.generateSshKeyLabel());
        setAccessibleName(l.generateSshKeyLabel());
        m_title->setText(l.generateSshKeyLabel());
        m_commentLabel->setText(l.sshKeyComment());
        m_comment->setAccessibleName(l.sshKeyComment());
        m_fingerprintLabel->setText(l.fingerprint());
        m_fingerprint->setAccessibleName(l.fingerprint());
        m_publicLabel->setText(l.publicKey());
        m_public->setAccessibleName(l.publicKey());
        m_privateLabel->setText(l.privateKey());
        m_private->setAccessibleName(l.privateKey());
        // The reveal button's text depends on m_revealed as well as on the language, so render()
        // sets it and not the lines above.
        render();
    });
}

SshKeyGeneratorDialog::~SshKeyGeneratorDialog() = default;

QString SshKeyGeneratorDialog::errorText() const {
    // isVisibleTo asks whether the label would show if the dialog did, so the error can be read
    // even while the dialog itself is hidden.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

void SshKeyGeneratorDialog::setComment(const QString& comment) {
    m_comment->setText(comment);
}

QString SshKeyGeneratorDialog::shownPrivateKey() const {
    return m_private->toPlainText();
}

void SshKeyGeneratorDialog::generate(SshKeyType type) {
    if (m_generating) {
        return;
    }
    // Raised before the task starts: render() then disables the type buttons, and a further call
    // returns at the check above. Both callbacks have to lower it again, or the dialog would stay
    // locked.
    m_generating = true;
    // An empty text is what hides the error label in render(), so the last failure disappears as
    // soon as a new attempt begins.
    m_error->clear();
    render();
    QString comment = m_comment->text().trimmed();
    QCoro::Task<SshKeyPair> task = generateSshKey(std::move(comment), type);
    runFor(
        this, std::move(task),
        [this](SshKeyPair pair) {
            m_generating = false;
            m_key = std::move(pair);
            // A new key starts masked even when the user had revealed the one before it.
            m_revealed = false;
            render();
        },
        [this](const Failure& failure) {
            // m_key and m_revealed are left alone, so a key made earlier stays on screen as it was
            // and OK becomes available for it again.
            m_generating = false;
            m_error->setText(failureText(*AppLocalizations::of(this), failure));
            render();
        });
}

void SshKeyGeneratorDialog::render() {
    const ColorScheme& s = currentScheme();
    const auto l = AppLocalizations::of(this);
    for (const auto& [type, button] : m_types) {
        button->setEnabled(!m_generating);
        button->setIcon(glyphIcon(icons::key, s.primary, 20));
    }
    m_comment->setEnabled(!m_generating);
    m_progress->setVisible(m_generating);
    m_error->setVisible(!m_error->text().isEmpty());
    m_result->setVisible(m_key.has_value());
    if (m_key) {
        m_fingerprint->setText(m_key->fingerprint);
        m_public->setPlainText(m_key->publicKey);
        // The box's text itself is swapped, so while the key is masked a selection copied from the
        // box holds bullets too. The mask has a fixed 32 characters and tells nothing about the
        // key's length.
        m_private->setPlainText(m_revealed ? m_key->privateKey : kMaskedPrivateKey);
    }
    const QString revealText = m_revealed ? l->hide() : l->show();
    m_reveal->setIcon(
        glyphIcon(m_revealed ? icons::visibilityOff : icons::visibility, s.onSurfaceVariant, 20));
    m_reveal->setToolTip(revealText);
    m_reveal->setAccessibleName(revealText);
    // During a second generation the earlier key is still shown but cannot be accepted, since it
    // is about to be replaced.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(m_key.has_value() && !m_generating);
}

} // namespace kelvory
