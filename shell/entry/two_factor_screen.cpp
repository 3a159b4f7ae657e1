/*
 * Runs the second login step: chips to pick a method, a hint card and a code form. The picked
 * method, m_selected, drives the page: selectProvider and the text binding both end in
 * applySelection, which sets chips, hint, field limits and the form's visibility. Typed text
 * passes through filterCode, and submit hands the code to the auth notifier. Results come back
 * through that notifier's changed signal, where onSessionChanged reports a newly entered error.
 */
#include "shell/entry/two_factor_screen.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/layout_widgets.h"
#include "shell/entry/entry_texts.h"
#include "shell/entry/entry_widgets.h"

#include "platform/run_for.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {
// Enforced by filterCode while typing and not by the field's own maximum length.
constexpr int kDigitCodeLength = 6;
// Enforced by the field's own maximum length, since filterCode leaves YubiKey input alone.
constexpr int kYubiKeyOtpLength = 44;
} // namespace

// Starts with no icon and no hint; both appear with the first setMethod call, which
// TwoFactorScreen makes from applySelection.
TwoStepMethodRow::TwoStepMethodRow(QWidget* parent)
    : QFrame(parent), m_icon(new QLabel(this)), m_text(plainLabel(this, "methodHint")) {
    setObjectName(QStringLiteral("twoStepMethodRow"));
    setProperty(roles::kProperty, roles::kCard);
    m_icon->setFont(iconFont(24));
    m_icon->setProperty(roles::kProperty, roles::kAccent);
    Row{Cell{m_icon, 0, Qt::AlignTop}, Cell{m_text, 1}}.margins(16).spacing(12).attachTo(this);
}

void TwoStepMethodRow::setMethod(TwoFactorProvider method, const AppLocalizations& l) {
    m_icon->setText(twoFactorProviderIcon(method).text());
    m_text->setText(twoFactorProviderHint(method, l));
}

QString TwoStepMethodRow::text() const {
    return m_text->text();
}

// m_selected reads m_pending and not the parameter, which has been moved from by then. This relies
// on m_pending being declared before m_selected in the class, because members are initialised in
// declaration order.
TwoFactorScreen::TwoFactorScreen(ProviderContainer& container, TwoFactorPendingState pending, QWidget* parent)
    : QWidget(parent), m_container(container), m_auth(container.read(AuthStateProvider)),
      m_pending(std::move(pending)), m_selected(m_pending.preselected) {
    setObjectName(QStringLiteral("TwoFactorScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* shield = makeIconLabel(icons::shield, 48, content, roles::kAccent);
    column->addWidget(shield, 0, Qt::AlignHCenter);
    addGap(column, 12);
    auto* title = plainLabel(content, "twoFactorTitle", roles::kTitle);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    addGap(column, 32);

    m_methodLabel = plainLabel(content, "methodLabel", roles::kMuted);
    m_chipRow = new QWidget(content);
    auto* chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    // A button group is exclusive by default: checking one chip unchecks the others, and a click
    // on the checked chip leaves it checked.
    auto* group = new QButtonGroup(this);
    // With a single method there is nothing to choose, so m_chips stays empty and label and row
    // are hidden. They are still created, because the text binding sets the label's text in either
    // case.
    if (m_pending.providers.size() >= 2) {
        for (const TwoFactorProvider provider : m_pending.providers) {
            auto* chip = new QPushButton(m_chipRow);
            chip->setObjectName(QStringLiteral("methodChip"));
            chip->setCheckable(true);
            setRole(chip, roles::kOutlinedButton);
            group->addButton(chip);
            chips->addWidget(chip);
            m_chips.emplace_back(provider, chip);
            // clicked comes from a click and not from setChecked, so applySelection can check
            // chips without calling selectProvider again. The provider is captured by value, as
            // the loop variable ends with each pass.
            connect(chip, &QPushButton::clicked, this, [this, provider] { selectProvider(provider); });
        }
        chips->addStretch(1);
        column->addWidget(m_methodLabel);
        addGap(column, 8);
        column->addWidget(m_chipRow);
        addGap(column, 24);
    } else {
        m_methodLabel->hide();
        m_chipRow->hide();
    }

    m_methodRow = new TwoStepMethodRow(content);
    column->addWidget(m_methodRow);

    m_codeForm = new QWidget(content);
    auto* codeEdit = new QLineEdit;
    codeEdit->setObjectName(QStringLiteral("codeField"));
    addLeadingIcon(codeEdit, icons::security);
    m_code = new LabeledField(codeEdit, m_codeForm);
    m_remember = new QCheckBox(m_codeForm);
    m_remember->setObjectName(QStringLiteral("rememberDeviceBox"));
    m_verify = new QPushButton(m_codeForm);
    m_verify->setObjectName(QStringLiteral("verifyCodeButton"));
    setRole(m_verify, roles::kFilledButton);
    Column{m_code, Space{12}, m_remember, Space{24}, m_verify}
        .margins(0, 24, 0, 0)
        .spacing(0)
        .attachTo(m_codeForm);
    column->addWidget(m_codeForm);

    auto* appBar = new AppBar;
    m_back = appBar->setLeading(icons::arrowBack, "twoFactorBack");
    fillFormPage(this, appBar, content);

    connect(m_back, &QToolButton::clicked, this, &TwoFactorScreen::cancel);
    connect(codeEdit, &QLineEdit::textEdited, this, &TwoFactorScreen::filterCode);
    connect(codeEdit, &QLineEdit::returnPressed, this, &TwoFactorScreen::submit);
    connect(m_verify, &QPushButton::clicked, this, &TwoFactorScreen::submit);
    connect(m_auth.get(), &AuthNotifier::changed, this, &TwoFactorScreen::onSessionChanged);

    // applySelection comes last because hint and placeholder depend on the language as well as on
    // the method.
    bindTexts(this, [this, title](const AppLocalizations& l) {
        m_back->setToolTip(l.back());
        m_back->setAccessibleName(l.back());
        title->setText(l.twoFactorVerification());
        m_methodLabel->setText(l.twoFactorMethod());
        for (const auto& [provider, chip] : m_chips) {
            chip->setText(twoFactorProviderLabel(provider, l));
            chip->setAccessibleName(chip->text());
        }
        m_code->setCaption(l.codeLabel());
        m_remember->setText(l.rememberThisDevice());
        m_verify->setText(l.verifyCode());
        m_verify->setAccessibleName(l.verifyCode());
        applySelection();
    });
    // Records an error that is already present, so the first change signal does not report it as
    // new.
    m_wasError = m_auth->state() && std::holds_alternative<AuthErrorState>(*m_auth->state());
}

// Empties the field because a code typed for one method is no use for another. Picking the current
// method again empties it too.
void TwoFactorScreen::selectProvider(TwoFactorProvider provider) {
    m_selected = provider;
    m_code->edit()->clear();
    applySelection();
}

// Brings the whole page in line with m_selected. It leaves the typed code to its callers, so a
// change of language does not empty the field.
void TwoFactorScreen::applySelection() {
    const auto l = AppLocalizations::of(this);
    for (const auto& [provider, chip] : m_chips) {
        chip->setChecked(provider == m_selected);
    }
    m_methodRow->setMethod(m_selected, *l);
    const bool yubiKey = m_selected == TwoFactorProvider::yubiKey;
    QLineEdit* edit = m_code->edit();
    edit->setPlaceholderText(yubiKey ? l->yubiKeyPrompt() : l->totpCodePlaceholder());
    // Digit codes are filtered while typing (a pasted "123 456" keeps its digits), so the field
    // has no length limit of its own that would cut a paste before the filter sees it.
    edit->setMaxLength(yubiKey ? kYubiKeyOtpLength : 32767);
    // These are hints for input methods such as on-screen keyboards and block no characters, so
    // digit codes still need filterCode.
    edit->setInputMethodHints(yubiKey ? Qt::ImhNoPredictiveText : Qt::ImhDigitsOnly);
    m_codeForm->setVisible(m_selected != TwoFactorProvider::webAuthn);
    // isVisibleTo(this) asks whether the form would show if the screen did. Plain isVisible() is
    // false until the screen itself is shown, so the first focus request would be skipped.
    if (m_codeForm->isVisibleTo(this)) {
        edit->setFocus();
    }
}

// Keeps the first six ASCII digits and drops the rest: "12-34 567" becomes "123456", without the
// dash, the space and the 7. Comparing with '0' to '9' also drops digits of other scripts, which
// QChar::isDigit would accept.
void TwoFactorScreen::filterCode(const QString& text) {
    if (m_selected == TwoFactorProvider::yubiKey) {
        return;
    }
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < kDigitCodeLength) {
            digits.append(c);
        }
    }
    // Writes back only on a difference, because setText moves the cursor to the end and would
    // disturb an edit in the middle. setText emits no textEdited, so the filter does not call
    // itself.
    if (digits != text) {
        m_code->edit()->setText(digits);
    }
}

QList<QPushButton*> TwoFactorScreen::methodChips() const {
    QList<QPushButton*> out;
    for (const auto& [provider, chip] : m_chips) {
        out << chip;
    }
    return out;
}

bool TwoFactorScreen::codeFormShown() const {
    return m_codeForm->isVisibleTo(this);
}

// Enter and the button both end here. The length is not checked, so a code of four digits is
// handed on as well.
void TwoFactorScreen::submit() {
    if (!codeFormShown()) {
        return;
    }
    const QString code = m_code->edit()->text().trimmed();
    // Only a pending second step takes a code: a second Enter after the first submission (the
    // session is busy by then) starts nothing.
    if (code.isEmpty() || !m_auth->state() ||
        !std::holds_alternative<TwoFactorPendingState>(*m_auth->state())) {
        return;
    }
    runFor(this, m_auth->submitTwoFactor(code, m_selected, m_remember->isChecked()),
           QStringLiteral("TwoFactorScreen"));
}

// Changes the session only; this screen does not close itself.
void TwoFactorScreen::cancel() {
    m_auth->cancelTwoFactor();
}

// Reports the step into the error state, not the state itself. Pending to error shows one message,
// a further change while still in error shows none, and a later return to pending followed by an
// error shows one again.
void TwoFactorScreen::onSessionChanged() {
    const bool error = m_auth->state() && std::holds_alternative<AuthErrorState>(*m_auth->state());
    if (error && !m_wasError) {
        showErrorSnackBar(this, twoFactorErrorText(std::get<AuthErrorState>(*m_auth->state()),
                                                   *AppLocalizations::of(this)));
    }
    m_wasError = error;
}

} // namespace kelvory
