#include "shell/entry/server_setup_screen.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/layout_widgets.h"
#include "shell/entry/entry_texts.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/lan_discovery_panel.h"
#include "shell/entry/local_vault_return.h"
#include "shell/entry/server_address_form.h"

#include "platform/async.h"
#include "platform/run_for.h"
#include "platform/secure_url.h"
#include "session/server/server_config.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

QLineEdit* serverUrlEdit(const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    addLeadingIcon(edit, icons::link);
    return edit;
}

QCoro::Task<ConnectivityResult> testServerUrls(ProviderContainer& container, QString internalUrl,
                                               QString externalUrl) {
    auto tester = container.read(ConnectionTesterProvider);
    auto config = container.read(ServerConfigProvider);
    // The test goes through the connection tester only (no token, no stored pin), and it may
    // switch the live client's address only to an address that is saved: typed, unsaved
    // addresses are probed but never used for requests that carry credentials.
    const ConnectivityResult result = co_await probeServerUrls(*tester, internalUrl, externalUrl);
    if (const auto chosen = chooseActiveUrl(result, internalUrl, externalUrl)) {
        const auto& saved = config->value();
        if (saved && saved->internalUrl.value_or(QString()) == internalUrl &&
            saved->externalUrl.value_or(QString()) == externalUrl) {
            config->setActiveUrl(*chosen);
        }
    }
    co_return result;
}

ConnectivityPanel::ConnectivityPanel(const ConnectivityResult& result, const QString& internalUrl,
                                     const QString& externalUrl, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("connectivityPanel"));
    setProperty(roles::kProperty, roles::kCard);
    const auto l = AppLocalizations::of(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* rows = new QHBoxLayout;
    rows->setSpacing(8);
    const auto addRow = [&](const QString& label, bool reachable, std::optional<int> latency) {
        // Reachable without a latency reads as not available, as the server gave no timing.
        const bool measured = reachable && latency.has_value();
        const QString text = measured ? l->latencyForLabel(label, *latency) : l->notAvailableForLabel(label);
        m_rows << text;
        auto* chip = new InfoChip(measured ? icons::checkCircle : icons::cancel, text,
                                  measured ? ChipTone::accent : ChipTone::error, this);
        chip->setObjectName(QStringLiteral("reachabilityRow"));
        rows->addWidget(chip);
    };
    addRow(l->internal(), result.internalReachable, result.internalLatencyMs);
    addRow(l->external(), result.externalReachable, result.externalLatencyMs);
    rows->addStretch(1);
    layout->addLayout(rows);

    // Plain http to another machine carries the sign-in (the master password's hash) and the
    // session's tokens readable on the way; only this machine's own loopback is spared.
    const auto warnIfPlain = [&](const QString& label, bool reachable, const QString& url) {
        if (!reachable || isHttpsOrLoopbackUrl(url)) {
            return;
        }
        auto* mark = makeIconLabel(icons::warningAmber, 16, this, roles::kError);
        auto* warning = plainLabel(this, "notEncryptedWarning", roles::kError);
        warning->setWordWrap(true);
        warning->setText(l->notEncryptedForLabel(label));
        m_warnings << warning->text();
        Row{Cell{mark, 0, Qt::AlignTop}, Cell{warning, 1}}.spacing(8).addTo(layout);
    };
    warnIfPlain(l->internal(), result.internalReachable, internalUrl);
    warnIfPlain(l->external(), result.externalReachable, externalUrl);

    const auto chosen = chooseActiveUrl(result, internalUrl, externalUrl);
    auto* text = plainLabel(this, "recommendation");
    QLabel* mark = nullptr;
    if (chosen) {
        mark = makeIconLabel(icons::bolt, 16, this, roles::kAccent);
        m_recommendation = l->recommendedUrlValue(*chosen);
    } else {
        mark = makeIconLabel(icons::warningAmber, 16, this, roles::kError);
        m_recommendation = l->noServerReachable();
        text->setProperty(roles::kProperty, roles::kError);
    }
    text->setText(m_recommendation);
    Row{Cell{mark, 0, Qt::AlignTop}, Cell{text, 1}}.spacing(8).addTo(layout);
}

QStringList ConnectivityPanel::rowTexts() const {
    return m_rows;
}

QString ConnectivityPanel::recommendation() const {
    return m_recommendation;
}

QStringList ConnectivityPanel::notEncryptedWarnings() const {
    return m_warnings;
}

ServerSetupScreen::ServerSetupScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("ServerSetupScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headingIcon = makeIconLabel(icons::dns, 20, content, roles::kAccent);
    auto* headingText = plainLabel(content, "serverHeading");
    QFont headingFont = headingText->font();
    headingFont.setPixelSize(22);
    headingFont.setWeight(QFont::DemiBold);
    headingText->setFont(headingFont);
    Row{headingIcon, Cell{headingText, 1}}.spacing(8).addTo(column);

    addGap(column, 20);
    m_form = new ServerAddressForm(container, content, 16);
    m_form->addAddressRows(column);

    addGap(column, 20);
    auto* pinEdit = new QLineEdit;
    pinEdit->setObjectName(QStringLiteral("certificatePinField"));
    pinEdit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    QFont mono = fixedPitchFont(13);
    pinEdit->setFont(mono);
    addLeadingIcon(pinEdit, icons::verified);
    m_pin = new LabeledField(pinEdit, content);
    auto* clearAction = new QAction(pinEdit);
    clearAction->setObjectName(QStringLiteral("clearPin"));
    pinEdit->addAction(clearAction, QLineEdit::TrailingPosition);
    clearAction->setIcon(themedIcon(icons::clear, &ColorScheme::onSurfaceVariant, 18));
    connect(clearAction, &QAction::triggered, pinEdit, &QLineEdit::clear);
    const auto showClear = [clearAction, pinEdit] { clearAction->setVisible(!pinEdit->text().isEmpty()); };
    connect(pinEdit, &QLineEdit::textChanged, clearAction, showClear);
    showClear();
    column->addWidget(m_pin);
    addGap(column, 6);
    auto* infoIcon = makeIconLabel(icons::infoOutline, 13, content, roles::kMuted);
    auto* pinHelp = plainLabel(content, "pinDescription", roles::kMuted);
    QFont small = pinHelp->font();
    small.setPixelSize(12);
    pinHelp->setFont(small);
    Row{Cell{infoIcon, 0, Qt::AlignTop}, Cell{pinHelp, 1}}.spacing(6).addTo(column);

    addGap(column, 24);
    column->addWidget(m_form->testButton());
    column->addWidget(m_form->resultSlot());

    // The page's actions stay in view below the form, which outgrows a small window once the
    // test's results show.
    auto* actions = new QWidget;
    auto* actionColumn = new QVBoxLayout(actions);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    actionColumn->setSpacing(0);
    m_save = new BusyButton(18, actions);
    m_save->setObjectName(QStringLiteral("saveServerButton"));
    setRole(m_save, roles::kFilledButton);
    actionColumn->addWidget(m_save);
    addGap(actionColumn, 12);
    auto* back = new LocalVaultReturnButton(container, actions);
    actionColumn->addWidget(back, 0, Qt::AlignHCenter);

    auto* appBar = new AppBar;
    m_back = appBar->setLeading(icons::arrowBack, "serverSetupBack");
    m_back->hide();
    fillFormPage(this, appBar, content, PanelPlacement::centred, actions);
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (isPushedPage()) {
            Navigator::of(this)->pop();
        }
    });

    connect(m_form->testButton(), &QPushButton::clicked, this, &ServerSetupScreen::runConnectionTest);
    connect(m_save, &QPushButton::clicked, this, &ServerSetupScreen::saveServerSetup);
    for (QLineEdit* edit : {internalField()->edit(), externalField()->edit(), m_pin->edit()}) {
        connect(edit, &QLineEdit::returnPressed, this, &ServerSetupScreen::saveServerSetup);
    }
    setTabOrder(internalField()->edit(), lanPanel()->scanButton());
    setTabOrder(lanPanel()->scanButton(), externalField()->edit());
    setTabOrder(externalField()->edit(), m_pin->edit());
    setTabOrder(m_pin->edit(), testButton());
    setTabOrder(testButton(), m_save);
    setTabOrder(m_save, back);

    bindTexts(this, [=, this](const AppLocalizations& l) {
        appBar->setTitle(l.serverSetup());
        m_back->setToolTip(l.back());
        m_back->setAccessibleName(l.back());
        headingText->setText(l.server());
        m_form->applyTexts(l);
        m_pin->setCaption(l.certificatePinning());
        m_pin->edit()->setPlaceholderText(l.certificatePinningHint());
        clearAction->setText(l.clearField());
        clearAction->setToolTip(l.clearField());
        pinHelp->setText(l.certificatePinningDescription());
        m_save->setLabel(l.save());
        // Messages already shown follow the language too.
        if (!m_pin->error().isEmpty()) {
            m_pin->setError(l.invalidFingerprint());
        }
    });

    // A stored configuration fills the form, and its reachability is shown at once.
    auto config = container.read(ServerConfigProvider);
    if (const auto& value = config->value()) {
        m_form->setUrls(value->internalUrl, value->externalUrl);
        m_pin->edit()->setText(value->pinnedCertSha256.value_or(QString()));
        if (value->internalUrl.value_or(QString()).size() + value->externalUrl.value_or(QString()).size() >
            0) {
            QTimer::singleShot(0, this, &ServerSetupScreen::runConnectionTest);
        }
    }
    internalField()->edit()->setFocus();
}

LabeledField* ServerSetupScreen::internalField() const {
    return m_form->internalField();
}

LabeledField* ServerSetupScreen::externalField() const {
    return m_form->externalField();
}

LanDiscoveryPanel* ServerSetupScreen::lanPanel() const {
    return m_form->lanPanel();
}

BusyButton* ServerSetupScreen::testButton() const {
    return m_form->testButton();
}

ConnectivityPanel* ServerSetupScreen::connectivityPanel() const {
    return m_form->panel();
}

bool ServerSetupScreen::isTesting() const {
    return m_form->isTesting();
}

bool ServerSetupScreen::validateForm() {
    const auto l = AppLocalizations::of(this);
    const bool valid = m_form->validateUrls();
    const bool pinOk = isValidCertificatePin(m_pin->edit()->text());
    m_pin->setError(pinOk ? QString() : l->invalidFingerprint());
    return valid && pinOk;
}

void ServerSetupScreen::runConnectionTest() {
    if (isTesting() || !validateForm()) {
        return;
    }
    m_form->startTest();
}

void ServerSetupScreen::saveServerSetup() {
    if (m_saving || !validateForm()) {
        return;
    }
    runFor(this, saveTask(), QStringLiteral("ServerSetupScreen"));
}

QCoro::Task<> ServerSetupScreen::saveTask() {
    const Steps step(this);
    m_saving = true;
    m_save->setBusy(true);
    const QString internalUrl = m_form->internalUrl();
    const QString externalUrl = m_form->externalUrl();
    const QString pin = m_pin->edit()->text().trimmed();
    std::optional<QString> pinValue;
    if (!pin.isEmpty()) {
        pinValue = pin;
    }
    const bool clearPin = pin.isEmpty();
    bool saved = false;
    {
        // However the save ends, a cancellation included, and before the page goes.
        const auto idle = atEnd(this, [this] {
            m_saving = false;
            m_save->setBusy(false);
        });
        saved = co_await step(
            saveServerSettingsFrom(this, m_container, internalUrl, externalUrl, pinValue, clearPin));
    }
    if (saved && isPushedPage()) {
        Navigator::of(this)->pop();
    }
}

bool ServerSetupScreen::isPushedPage() const {
    const Navigator* navigator = Navigator::of(this);
    return navigator != nullptr && navigator->depth() > 1 && navigator->currentPage() == this;
}

void ServerSetupScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_back->setVisible(isPushedPage());
}

} // namespace kelvory
