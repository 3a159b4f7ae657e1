#include "shell/entry/server_setup_screen.h"

#include "shell/entry/entry_texts.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/lan_discovery_panel.h"
#include "shell/kit/kit_roles.h"
#include "shell/kit/texts.h"
#include "shell/kit/theme.h"
#include "shell/kit/widgets/labels.h"
#include "shell/kit/widgets/layout_widgets.h"

#include "platform/async.h"
#include "session/server/server_config.h"

#include <QAction>
#include <QFontDatabase>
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
    const ColorScheme& s = currentScheme();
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
                                  measured ? s.primary : s.error, this);
        chip->setObjectName(QStringLiteral("reachabilityRow"));
        rows->addWidget(chip);
    };
    addRow(l->internal(), result.internalReachable, result.internalLatencyMs);
    addRow(l->external(), result.externalReachable, result.externalLatencyMs);
    rows->addStretch(1);
    layout->addLayout(rows);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    const auto chosen = chooseActiveUrl(result, internalUrl, externalUrl);
    auto* text = plainLabel(this, "recommendation");
    if (chosen) {
        bottom->addWidget(makeIconLabel(icons::bolt, 16, this, s.primary), 0, Qt::AlignTop);
        m_recommendation = l->recommendedUrlValue(*chosen);
    } else {
        bottom->addWidget(makeIconLabel(icons::warningAmber, 16, this, s.error), 0, Qt::AlignTop);
        m_recommendation = l->noServerReachable();
        text->setProperty(roles::kProperty, roles::kError);
    }
    text->setText(m_recommendation);
    bottom->addWidget(text, 1);
    layout->addLayout(bottom);
}

QStringList ConnectivityPanel::rowTexts() const {
    return m_rows;
}

QString ConnectivityPanel::recommendation() const {
    return m_recommendation;
}

ServerSetupScreen::ServerSetupScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("ServerSetupScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(makeIconLabel(icons::dns, 20, content, currentScheme().primary));
    auto* headingText = plainLabel(content, "serverHeading");
    QFont headingFont = headingText->font();
    headingFont.setPixelSize(22);
    headingFont.setWeight(QFont::DemiBold);
    headingText->setFont(headingFont);
    heading->addWidget(headingText, 1);
    column->addLayout(heading);

    addGap(column, 20);
    m_internal = new LabeledField(serverUrlEdit("internalUrlField"), content);
    column->addWidget(m_internal);
    addGap(column, 12);
    m_lan = new LanDiscoveryPanel(
        container, [this](const QString& url) { m_internal->edit()->setText(url); }, content);
    column->addWidget(m_lan);
    addGap(column, 12);
    m_external = new LabeledField(serverUrlEdit("externalUrlField"), content);
    column->addWidget(m_external);

    addGap(column, 20);
    auto* pinEdit = new QLineEdit;
    pinEdit->setObjectName(QStringLiteral("certificatePinField"));
    pinEdit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    pinEdit->setFont(mono);
    addLeadingIcon(pinEdit, icons::verified);
    m_pin = new LabeledField(pinEdit, content);
    auto* clearAction = new QAction(pinEdit);
    clearAction->setObjectName(QStringLiteral("clearPin"));
    pinEdit->addAction(clearAction, QLineEdit::TrailingPosition);
    const auto paintClear = [clearAction] {
        clearAction->setIcon(glyphIcon(icons::clear, currentScheme().onSurfaceVariant, 18));
    };
    paintClear();
    connect(&Theme::instance(), &Theme::changed, clearAction, paintClear);
    connect(clearAction, &QAction::triggered, pinEdit, &QLineEdit::clear);
    const auto showClear = [clearAction, pinEdit] { clearAction->setVisible(!pinEdit->text().isEmpty()); };
    connect(pinEdit, &QLineEdit::textChanged, clearAction, showClear);
    showClear();
    column->addWidget(m_pin);
    addGap(column, 6);
    auto* info = new QHBoxLayout;
    info->setSpacing(6);
    info->addWidget(makeIconLabel(icons::infoOutline, 13, content, currentScheme().onSurfaceVariant), 0,
                    Qt::AlignTop);
    auto* pinHelp = plainLabel(content, "pinDescription", roles::kMuted);
    QFont small = pinHelp->font();
    small.setPixelSize(12);
    pinHelp->setFont(small);
    info->addWidget(pinHelp, 1);
    column->addLayout(info);

    addGap(column, 24);
    m_test = new BusyButton(16, content);
    m_test->setObjectName(QStringLiteral("checkConnectivityButton"));
    setRole(m_test, roles::kOutlinedButton);
    const auto paintTestIcon = [this] {
        m_test->setIcon(glyphIcon(icons::wifiFind, currentScheme().primary, 18));
    };
    paintTestIcon();
    connect(&Theme::instance(), &Theme::changed, m_test, paintTestIcon);
    column->addWidget(m_test);

    m_panelSlot = new QWidget(content);
    auto* slotLayout = new QVBoxLayout(m_panelSlot);
    slotLayout->setContentsMargins(0, 16, 0, 0);
    m_panelSlot->hide();
    column->addWidget(m_panelSlot);

    addGap(column, 32);
    m_save = new BusyButton(18, content);
    m_save->setObjectName(QStringLiteral("saveServerButton"));
    setRole(m_save, roles::kFilledButton);
    column->addWidget(m_save);

    auto* appBar = new AppBar;
    fillFormPage(this, appBar, content);

    connect(m_test, &QPushButton::clicked, this, &ServerSetupScreen::runConnectionTest);
    connect(m_save, &QPushButton::clicked, this, &ServerSetupScreen::saveServerSetup);
    for (QLineEdit* edit : {m_internal->edit(), m_external->edit(), m_pin->edit()}) {
        connect(edit, &QLineEdit::returnPressed, this, &ServerSetupScreen::saveServerSetup);
    }
    setTabOrder(m_internal->edit(), m_lan->scanButton());
    setTabOrder(m_lan->scanButton(), m_external->edit());
    setTabOrder(m_external->edit(), m_pin->edit());
    setTabOrder(m_pin->edit(), m_test);
    setTabOrder(m_test, m_save);

    bindTexts(this, [=, this](const AppLocalizations& l) {
        appBar->setTitle(l.serverSetup());
        headingText->setText(l.server());
        m_internal->setCaption(l.internalUrlLabel());
        m_internal->edit()->setPlaceholderText(l.internalUrlHint());
        m_external->setCaption(l.externalUrlLabel());
        m_external->edit()->setPlaceholderText(l.externalUrlHint());
        m_pin->setCaption(l.certificatePinning());
        m_pin->edit()->setPlaceholderText(l.certificatePinningHint());
        clearAction->setText(l.clearField());
        clearAction->setToolTip(l.clearField());
        pinHelp->setText(l.certificatePinningDescription());
        m_test->setLabel(l.checkConnectivity());
        m_test->setBusy(m_testing, m_testing ? l.testing() : QString());
        m_save->setLabel(l.save());
        // Messages already shown follow the language too.
        if (!m_internal->error().isEmpty()) {
            m_internal->setError(l.invalidUrl());
        }
        if (!m_external->error().isEmpty()) {
            m_external->setError(l.invalidUrl());
        }
        if (!m_pin->error().isEmpty()) {
            m_pin->setError(l.invalidFingerprint());
        }
    });

    // A stored configuration fills the form, and its reachability is shown at once.
    auto config = container.read(ServerConfigProvider);
    if (const auto& value = config->value()) {
        m_internal->edit()->setText(value->internalUrl.value_or(QString()));
        m_external->edit()->setText(value->externalUrl.value_or(QString()));
        m_pin->edit()->setText(value->pinnedCertSha256.value_or(QString()));
        if (value->internalUrl.value_or(QString()).size() + value->externalUrl.value_or(QString()).size() >
            0) {
            QTimer::singleShot(0, this, &ServerSetupScreen::runConnectionTest);
        }
    }
    m_internal->edit()->setFocus();
}

bool ServerSetupScreen::validateForm() {
    const auto l = AppLocalizations::of(this);
    bool valid = true;
    for (LabeledField* field : {m_internal, m_external}) {
        const bool ok = isValidServerUrl(field->edit()->text());
        field->setError(ok ? QString() : l->invalidUrl());
        valid = valid && ok;
    }
    const bool pinOk = isValidCertificatePin(m_pin->edit()->text());
    m_pin->setError(pinOk ? QString() : l->invalidFingerprint());
    return valid && pinOk;
}

void ServerSetupScreen::runConnectionTest() {
    if (m_testing || !validateForm()) {
        return;
    }
    fireAndForget(testTask(), QStringLiteral("ServerSetupScreen"));
}

QCoro::Task<> ServerSetupScreen::testTask() {
    QPointer<ServerSetupScreen> guard(this);
    const QString internalUrl = m_internal->edit()->text().trimmed();
    const QString externalUrl = m_external->edit()->text().trimmed();
    m_testing = true;
    showResult(std::nullopt, {}, {});
    m_test->setBusy(true, AppLocalizations::of(this)->testing());
    const ConnectivityResult result = co_await testServerUrls(m_container, internalUrl, externalUrl);
    if (!alive(guard)) {
        co_return;
    }
    m_testing = false;
    m_test->setBusy(false);
    showResult(result, internalUrl, externalUrl);
}

void ServerSetupScreen::showResult(const std::optional<ConnectivityResult>& result,
                                   const QString& internalUrl, const QString& externalUrl) {
    if (m_panel != nullptr) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    if (result) {
        m_panel = new ConnectivityPanel(*result, internalUrl, externalUrl, m_panelSlot);
        m_panelSlot->layout()->addWidget(m_panel);
    }
    m_panelSlot->setVisible(result.has_value());
}

void ServerSetupScreen::saveServerSetup() {
    if (m_saving || !validateForm()) {
        return;
    }
    fireAndForget(saveTask(), QStringLiteral("ServerSetupScreen"));
}

QCoro::Task<> ServerSetupScreen::saveTask() {
    QPointer<ServerSetupScreen> guard(this);
    m_saving = true;
    m_save->setBusy(true);
    const QString internalUrl = m_internal->edit()->text().trimmed();
    const QString externalUrl = m_external->edit()->text().trimmed();
    const QString pin = m_pin->edit()->text().trimmed();
    std::optional<QString> pinValue;
    if (!pin.isEmpty()) {
        pinValue = pin;
    }
    const bool clearPin = pin.isEmpty();
    auto config = m_container.read(ServerConfigProvider);
    co_await config->saveServerConfig(internalUrl, externalUrl, pinValue, clearPin);
    if (!alive(guard)) {
        co_return;
    }
    m_saving = false;
    m_save->setBusy(false);
}

} // namespace kelvory
