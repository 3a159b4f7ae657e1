#include "shell/entry/standalone_create_screen.h"

#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/widgets/secret_widgets.h"
#include "l10n/failure_text.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/standalone_form.h"

#include "platform/run_for.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {
constexpr int kMinimumPasswordLength = 8;
} // namespace

std::optional<QString> standalonePasswordError(const QString& password, const AppLocalizations& l) {
    if (password.isEmpty()) {
        return l.requiredField();
    }
    if (password.size() < kMinimumPasswordLength) {
        return l.passwordTooShort();
    }
    return std::nullopt;
}

std::optional<QString> standaloneConfirmationError(const QString& password, const QString& confirmation,
                                                   const AppLocalizations& l) {
    if (confirmation != password) {
        return l.passwordsDoNotMatch();
    }
    return std::nullopt;
}

StandaloneCreateScreen::StandaloneCreateScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_notifier(container.read(StandaloneUnlockNotifierProvider)) {
    setObjectName(QStringLiteral("StandaloneCreateScreen"));
    StandaloneFormPage page(this);
    auto* passwordEdit = new PasswordField;
    passwordEdit->setObjectName(QStringLiteral("standaloneCreatePassword"));
    m_password = new LabeledField(passwordEdit, page.content());
    page.form()->addWidget(m_password);
    addGap(page.form(), 16);
    auto* confirmationEdit = new PasswordField;
    confirmationEdit->setObjectName(QStringLiteral("standaloneCreateConfirmation"));
    m_confirmation = new LabeledField(confirmationEdit, page.content());
    page.form()->addWidget(m_confirmation);
    addGap(page.form(), 24);
    m_failure = plainLabel(page.content(), "standaloneCreateFailure", roles::kError);
    m_failure->setAlignment(Qt::AlignCenter);
    QFont small = m_failure->font();
    small.setPixelSize(13);
    m_failure->setFont(small);
    page.form()->addWidget(m_failure);
    m_failureGap = new QWidget(page.content());
    m_failureGap->setFixedHeight(12);
    page.form()->addWidget(m_failureGap);
    m_create = new BusyButton(20, page.content());
    m_create->setObjectName(QStringLiteral("standaloneCreateButton"));
    setRole(m_create, roles::kFilledButton);
    page.form()->addWidget(m_create);

    connect(m_create, &QPushButton::clicked, this, &StandaloneCreateScreen::submitStandaloneCreate);
    connect(m_notifier.get(), &StandaloneUnlockNotifier::changed, this, &StandaloneCreateScreen::render);
    setTabOrder(passwordEdit, confirmationEdit);
    setTabOrder(confirmationEdit, m_create);

    bindTexts(this, [=, this](const AppLocalizations& l) {
        page.title()->setText(l.createLocalVault());
        page.subtitle()->setText(l.localVaultDescription());
        m_password->setCaption(l.masterPassword());
        m_confirmation->setCaption(l.confirmPassword());
        m_create->setLabel(l.createVault());
        if (m_submitted) {
            validate();
        }
        render();
    });
}

void StandaloneCreateScreen::validate() {
    const auto l = AppLocalizations::of(this);
    const QString password = m_password->edit()->text();
    m_password->setError(standalonePasswordError(password, *l).value_or(QString()));
    m_confirmation->setError(
        standaloneConfirmationError(password, m_confirmation->edit()->text(), *l).value_or(QString()));
}

void StandaloneCreateScreen::render() {
    const StandaloneUnlockState& state = m_notifier->state();
    m_create->setBusy(std::holds_alternative<StandaloneUnlockBusy>(state));
    const auto* failed = std::get_if<StandaloneUnlockFailed>(&state);
    m_failure->setText(failed ? failureText(*AppLocalizations::of(this), failed->failure) : QString());
    m_failure->setVisible(failed != nullptr);
    m_failureGap->setVisible(failed != nullptr);
}

void StandaloneCreateScreen::submitStandaloneCreate() {
    if (std::holds_alternative<StandaloneUnlockBusy>(m_notifier->state())) {
        return;
    }
    m_submitted = true;
    validate();
    if (!m_password->error().isEmpty() || !m_confirmation->error().isEmpty()) {
        return;
    }
    runFor(this, m_notifier->createStandaloneVault(m_password->edit()->text()),
           QStringLiteral("StandaloneCreateScreen"));
}

} // namespace kelvory
