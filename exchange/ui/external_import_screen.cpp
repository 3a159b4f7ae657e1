/*
 * Shows the page for connecting, disconnecting and importing the live sources, and supplies the
 * dialogs and messages the import logic asks for. A click on a card becomes a signal, the screen
 * starts the matching controller coroutine for that source, and the controller's changed signal
 * leads back to render, which copies the connection and busy state into the cards. While a
 * coroutine runs, it reaches the user through ScreenUi, which is shared-owned but holds the screen
 * weakly. It can therefore outlive the page, and once the page is destroyed its questions answer
 * "no" or "nothing" and its messages are dropped.
 */
#include "exchange/ui/external_import_screen.h"
#include "exchange/ui/external_source_card.h"

#include "exchange/ui/external_import_dialogs.h"
#include "exchange/ui/file_dialogs.h"
#include "exchange/ui/keepass_password_dialog.h"
#include "exchange/ui/onepassword_sign_in_dialog.h"
#include "exchange/ui/proton_pass_login_dialog.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"

#include "platform/run_for.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {
// The result of a run: each type it brought in with its count, in the order the new-item
// chooser lists the types, then how many the vault held already.
QString importResultText(const AppLocalizations& l, const ExternalImportCounts& counts,
                         const QString& source) {
    // The per-type list would be empty here, so a sentence of its own reports 0 imported and still
    // says how many items were already present.
    if (counts.importedTotal() == 0) {
        return l.importedCountFromSourceWithExisting(0, counts.alreadyThere, source);
    }
    QStringList kinds;
    // This list alone fixes the order of the message, whatever order counts.imported has, and a
    // type left out of it is never named. With 3 logins, 0 cards and 1 SSH key, kinds gets two
    // entries, logins first, joined by a comma.
    for (const CipherType type : {CipherType::login, CipherType::card, CipherType::identity,
                                  CipherType::secureNote, CipherType::sshKey}) {
        // A type missing from the map counts as zero, and find leaves the const map untouched
        // where operator[] would not compile.
        const auto it = counts.imported.find(type);
        const int count = it == counts.imported.end() ? 0 : it->second;
        if (count == 0) {
            continue;
        }
        switch (type) {
        case CipherType::login:
            kinds << l.importedLoginsCount(count);
            break;
        case CipherType::card:
            kinds << l.importedCardsCount(count);
            break;
        case CipherType::identity:
            kinds << l.importedIdentitiesCount(count);
            break;
        case CipherType::secureNote:
            kinds << l.importedNotesCount(count);
            break;
        case CipherType::sshKey:
            kinds << l.importedSshKeysCount(count);
            break;
        }
    }
    return l.importedKindsFromSource(kinds.join(QStringLiteral(", ")), counts.alreadyThere, source);
}

// Outlined glyphs of the icon font.

IconGlyph sourceIcon(ThirdPartyProviderType kind) {
    switch (kind) {
    case ThirdPartyProviderType::keepass:
        return icons::lockOutline;
    case ThirdPartyProviderType::protonPass:
        return icons::shield;
    case ThirdPartyProviderType::onePassword:
        return icons::vpnKey;
    }
    // Reached only by a value outside the cases above. The switch has no default label, so a
    // compiler that warns about unhandled enumerators can point here when a source is added.
    return icons::lockOutline;
}

// These are fixed RGB values rather than scheme colours, so a source keeps its colour when the
// theme changes. A kind without a case gets an invalid QColor.
QColor sourceIconColor(ThirdPartyProviderType kind) {
    switch (kind) {
    case ThirdPartyProviderType::keepass:
        return {0x38, 0x8E, 0x3C};
    case ThirdPartyProviderType::protonPass:
        return {0xAB, 0x47, 0xBC};
    case ThirdPartyProviderType::onePassword:
        return {0x1E, 0x88, 0xE5};
    }
    return {};
}

// Returns string literals, so the pointer stays valid for the whole run. The card converts the
// result with fromLatin1, so the names must stay within Latin-1.
const char* sourceObjectName(ThirdPartyProviderType kind) {
    switch (kind) {
    case ThirdPartyProviderType::keepass:
        return "keepassCard";
    case ThirdPartyProviderType::protonPass:
        return "protonPassCard";
    case ThirdPartyProviderType::onePassword:
        return "onePasswordCard";
    }
    return "sourceCard";
}

// A button reads a single "&" as the mark of a shortcut letter and hides it, so each one is
// doubled: "A & B" becomes "A && B" and is drawn as "A & B". Use it for button captions only;
// accessible names take the raw text.
QString importButtonText(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// What the controller and the connectors ask of the screen; gives nothing and shows nothing
// once the screen is gone.
class ScreenUi final : public ExternalImportUi,
                       public ConnectorUiContext,
                       public std::enable_shared_from_this<ScreenUi> {
public:
    ScreenUi(ProviderContainer& container, QWidget* screen) : m_container(container), m_screen(screen) {}

    // The QPointer clears itself when the screen is destroyed, so a coroutine that resumes later
    // can ask here before it goes on.
    bool isMounted() const override { return !m_screen.isNull(); }

    // Any result other than Accepted counts as a refusal, including dismissing the dialog and a
    // screen that is already gone.
    QCoro::Task<bool> confirmImport(ThirdPartyProviderType kind) override {
        if (!m_screen) {
            co_return false;
        }
        const auto l = AppLocalizations::of(m_screen);
        const QString name = thirdPartyProviderDisplayName(kind);
        auto* dialog = new ConfirmDialog(l->confirmImportFromSource(name), l->importAllFromSourceNotice(name),
                                         l->import(), false);
        dialog->setObjectName(QStringLiteral("externalImportConfirm"));
        dialog->confirmButton()->setMinimumSize(64, 40);
        // Only the integer result is used after the wait, because the dialog may already have been
        // deleted when this coroutine resumes.
        const int code = co_await detail::openCredentialDialog(m_screen, dialog);
        co_return code == QDialog::Accepted;
    }

    QCoro::Task<bool> confirmDisconnect(ThirdPartyProviderType kind) override {
        if (!m_screen) {
            co_return false;
        }
        // The texts are looked up from the screen, so the null check has to come before this line;
        // openCredentialDialog would be too late to catch it.
        const auto l = AppLocalizations::of(m_screen);
        auto* dialog = new ConfirmDialog(l->confirmDisconnectProvider(thirdPartyProviderDisplayName(kind)),
                                         l->reconnectToImportAgain(), l->disconnect(), true);
        dialog->setObjectName(QStringLiteral("externalDisconnectConfirm"));
        const int code = co_await detail::openCredentialDialog(m_screen, dialog);
        co_return code == QDialog::Accepted;
    }

    void showImportResult(const ExternalImportCounts& counts, ThirdPartyProviderType kind) override {
        // The check in show is not enough here, since the localizations are fetched from the
        // screen and dereferenced while the argument is still being built.
        if (m_screen) {
            show(importResultText(*AppLocalizations::of(m_screen), counts,
                                  thirdPartyProviderDisplayName(kind)));
        }
    }
    void showImportFailure(const QString& failureText) override {
        if (m_screen) {
            show(AppLocalizations::of(m_screen)->externalImportFailedWithError(failureText));
        }
    }
    void showConcealedValues(const QString& toolVersion) override {
        if (m_screen) {
            const auto l = AppLocalizations::of(m_screen);
            // An empty version selects the wording that leaves the version out, so the user never
            // sees a sentence with a gap in it.
            show(toolVersion.isEmpty() ? l->onePasswordValuesConcealed()
                                       : l->onePasswordVersionValuesConcealed(toolVersion));
        }
    }
    // The text is shown as it comes, with no localized sentence around it, so the check inside
    // show is sufficient.
    void showActionFailure(const QString& failureText) override { show(failureText); }

    // Works only while a shared_ptr owns this object, which the screen's make_shared ensures;
    // otherwise shared_from_this throws. The caller gets a share of the ownership and may keep the
    // context after the screen has gone.
    std::shared_ptr<ConnectorUiContext> connectorContext() override { return shared_from_this(); }

    QCoro::Task<std::optional<QString>> chooseFile(QString title) override {
        if (!m_screen) {
            co_return std::nullopt;
        }
        // The local shared_ptr keeps the dialog service alive in the coroutine frame until the
        // user has answered.
        const std::shared_ptr<OpenFileDialog> dialogs = m_container.read(openFileDialogProvider);
        // With no extensions listed, QtOpenFileDialog sets no name filter, so files of every kind
        // can be chosen.
        const QStringList anyType;
        co_return co_await dialogs->chooseOpenPath(m_screen, title, anyType);
    }

    // An empty optional means either that the screen was gone or that the user cancelled; the
    // caller can't tell the two apart. An accepted password arrives through askCredentials, which
    // reads it as the dialog finishes.
    QCoro::Task<std::optional<QString>> askKeePassPassword(QString path) override {
        if (!m_screen) {
            co_return std::nullopt;
        }
        co_return co_await askCredentials(m_screen, new KeePassPasswordDialog(path));
    }

    QCoro::Task<std::optional<OnePasswordSignIn>> askOnePasswordSignIn() override {
        if (!m_screen) {
            co_return std::nullopt;
        }
        co_return co_await askCredentials(m_screen, new OnePasswordSignInDialog);
    }

    QCoro::Task<std::optional<ProtonPassLogin>> askProtonPassLogin() override {
        if (!m_screen) {
            co_return std::nullopt;
        }
        // This dialog also needs the container, so it has its own entry function instead of going
        // through askCredentials.
        co_return co_await showProtonPassLoginDialog(m_container, m_screen);
    }

private:
    // All messages of this class end here. A message is dropped without notice when the screen is
    // gone or when no SnackBarHost is found for it.
    void show(const QString& text) {
        if (!m_screen) {
            return;
        }
        if (SnackBarHost* host = SnackBarHost::of(m_screen)) {
            host->showMessage(text, kSnackBarMs);
        }
    }

    // Used only after m_screen has been found non-null, so in this class a share of ScreenUi that
    // outlives the screen doesn't touch the container.
    ProviderContainer& m_container;
    QPointer<QWidget> m_screen;
};
} // namespace

ExternalSourceBadge::ExternalSourceBadge(ThirdPartyProviderType kind, QWidget* parent)
    : QWidget(parent), m_kind(kind) {
    // The same 44 by 44 as sizeHint; the two have to change together.
    setFixedSize(44, 44);
}

void ExternalSourceBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scheme is read at each paint, so a new theme shows at the next repaint. Alpha 26 of 255
    // is about 10 percent, which lets the card show through the square, while the glyph is drawn
    // in its full source colour.
    QColor tint = currentScheme().primary;
    tint.setAlpha(26);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(square, tint);
    painter.setFont(iconFont(24));
    painter.setPen(sourceIconColor(m_kind));
    painter.drawText(rect(), Qt::AlignCenter, sourceIcon(m_kind).text());
}

ExternalSourceCard::ExternalSourceCard(ThirdPartyProviderType kind, QWidget* parent)
    : QFrame(parent), m_kind(kind) {
    setObjectName(QString::fromLatin1(sourceObjectName(kind)));
    setRole(this, roles::kCard);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(new ExternalSourceBadge(kind, this), 0, Qt::AlignVCenter);
    row->addSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(this, "sourceName");
    name->setText(thirdPartyProviderDisplayName(kind));
    QFont nameFont = name->font();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    texts->addWidget(name);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(4);
    m_statusIcon = new QLabel(this);
    m_statusIcon->setFont(iconFont(14));
    m_statusIcon->setProperty(roles::kProperty, QString::fromLatin1(roles::kTonedText));
    statusRow->addWidget(m_statusIcon);
    m_status = plainLabel(this, "sourceStatus", roles::kTonedText);
    QFont small = m_status->font();
    small.setPixelSize(12);
    m_status->setFont(small);
    statusRow->addWidget(m_status, 1);
    texts->addLayout(statusRow);
    row->addLayout(texts, 1);
    // The ring, Disconnect and Connect sit side by side in the row, but setState leaves exactly
    // one of them visible, so they act as a single slot.
    m_ring = new ProgressRing(20, this);
    m_ring->setFixedSize(20, 20);
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    m_disconnect = new QPushButton(this);
    m_disconnect->setObjectName(QStringLiteral("sourceDisconnect"));
    setRole(m_disconnect, roles::kDestructiveButton);
    m_disconnect->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("sourceConnect"));
    m_connect->setMinimumSize(64, 40);
    setRole(m_connect, roles::kTonalButton);
    m_connect->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_connect, 0, Qt::AlignVCenter);
    column->addLayout(row);

    // The divider and the import button share one container whose 12 pixel top margin lies inside
    // it. Hiding the container removes that gap as well, since the outer column has no spacing.
    m_importPart = new QWidget(this);
    auto* importColumn = new QVBoxLayout(m_importPart);
    importColumn->setContentsMargins(0, 12, 0, 0);
    importColumn->setSpacing(8);
    QFrame* divider = makeDivider(m_importPart);
    divider->setObjectName(QStringLiteral("sourceDivider"));
    importColumn->addWidget(divider);
    m_import = new QPushButton(m_importPart);
    m_import->setObjectName(QStringLiteral("sourceImport"));
    setRole(m_import, roles::kOutlinedButton);
    m_import->setCursor(Qt::PointingHandCursor);
    importColumn->addWidget(m_import);
    column->addWidget(m_importPart);

    // The clicks are only passed on as signals: the card knows nothing of the controller, and its
    // look changes when setState is called, not when a button is pressed.
    connect(m_connect, &QPushButton::clicked, this, &ExternalSourceCard::connectRequested);
    connect(m_disconnect, &QPushButton::clicked, this, &ExternalSourceCard::disconnectRequested);
    connect(m_import, &QPushButton::clicked, this, &ExternalSourceCard::importRequested);
    bindTexts(this, [this](const AppLocalizations&) { applyTexts(); });
    // Gives the card a defined look, not connected and idle, before the screen's first render. It
    // touches every button and label, so it must stay after they are all created.
    setState(false, false);
}

// Busy wins over the connection state for the action slot. Connected and busy shows the ring in
// place of Disconnect and keeps the import part visible with its button disabled; not connected
// and busy shows the ring alone.
void ExternalSourceCard::setState(bool connected, bool busy) {
    m_connected = connected;
    m_ring->setVisible(busy);
    m_disconnect->setVisible(!busy && connected);
    m_connect->setVisible(!busy && !connected);
    m_importPart->setVisible(connected);
    m_import->setEnabled(!busy);
    // Must come last, because applyTexts reads m_connected and the enabled state of the import
    // button to choose tones and the icon colour.
    applyTexts();
}

void ExternalSourceCard::applyTexts() {
    const auto l = AppLocalizations::of(this);
    const char* tone = m_connected ? roles::kToneGreen : roles::kToneOutline;
    m_statusIcon->setText((m_connected ? icons::checkCircleOutline : icons::radioUnchecked).text());
    setTone(m_statusIcon, tone);
    setTone(m_status, tone);
    m_status->setText(m_connected ? l->connected() : l->notConnected());
    const QString name = thirdPartyProviderDisplayName(m_kind);
    m_connect->setText(importButtonText(l->connect()));
    // The cards repeat the same captions, so the source's name is appended to let a screen reader
    // tell one card's button from another's.
    m_connect->setAccessibleName(l->connect() + QLatin1Char(' ') + name);
    m_disconnect->setText(importButtonText(l->disconnect()));
    m_disconnect->setAccessibleName(l->disconnect() + QLatin1Char(' ') + name);
    m_import->setText(importButtonText(l->importItems()));
    m_import->setAccessibleName(l->importItems() + QLatin1Char(' ') + name);
    m_import->setIcon(themedIcon(icons::download,
                                 m_import->isEnabled() ? &ColorScheme::primary : &ColorScheme::outline, 18));
}

QWidget* buildAsyncErrorBody(const QString& errorText, QWidget* parent) {
    auto* body = new QWidget(parent);
    body->setObjectName(QStringLiteral("asyncErrorBody"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 16, 16, 16);
    // The object name is a contract: ExternalImportScreen finds this label by it to replace the
    // text later.
    auto* text = plainLabel(body, "asyncErrorText");
    text->setWordWrap(true);
    text->setText(errorText);
    layout->addWidget(text);
    return body;
}

ExternalImportScreen::ExternalImportScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(routeName<ExternalImportRoute>());
    // The controller receives m_ui, so this has to be created first. Passing the unfinished screen
    // is fine because ScreenUi's constructor only stores the pointer.
    m_ui = std::make_shared<ScreenUi>(container, this);
    m_controller = new ExternalImportController(container, m_ui, this);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("externalImportContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* intro = plainLabel(content, "externalImportIntro", roles::kMuted);
    intro->setWordWrap(true);
    intro->setContentsMargins(16, 8, 16, 8);
    column->addWidget(intro);
    column->addSpacing(8);

    m_body = new QStackedWidget(content);
    m_loading = new QWidget(m_body);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->setContentsMargins(32, 32, 32, 32);
    loadingLayout->addWidget(new ProgressRing(36, m_loading), 0, Qt::AlignCenter);
    m_body->addWidget(m_loading);
    // Built once with an empty text; render fills it when a failure arrives. The lookup below
    // yields null if the name differs from the one buildAsyncErrorBody sets.
    m_error = buildAsyncErrorBody(QString(), m_body);
    m_errorText = m_error->findChild<QLabel*>(QStringLiteral("asyncErrorText"));
    m_body->addWidget(m_error);
    m_cardsPage = new QWidget(m_body);
    auto* cards = new QVBoxLayout(m_cardsPage);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(0);
    // The order of kThirdPartyProviderTypes is the order of the cards on the page. Each kind in it
    // also gets its m_cards entry here, and card() throws for a kind that has none.
    for (ThirdPartyProviderType kind : kThirdPartyProviderTypes) {
        auto* holder = new QWidget(m_cardsPage);
        auto* margin = new QVBoxLayout(holder);
        margin->setContentsMargins(16, 6, 16, 6);
        auto* card = new ExternalSourceCard(kind, holder);
        margin->addWidget(card);
        cards->addWidget(holder);
        m_cards[kind] = card;
        // kind is captured by value because the loop variable no longer exists when the click
        // comes.
        connect(card, &ExternalSourceCard::connectRequested, this, [this, kind] {
            runFor(this, m_controller->connectExternalSource(kind), QStringLiteral("ExternalImport"));
        });
        connect(card, &ExternalSourceCard::disconnectRequested, this, [this, kind] {
            runFor(this, m_controller->disconnectExternalSource(kind), QStringLiteral("ExternalImport"));
        });
        connect(card, &ExternalSourceCard::importRequested, this, [this, kind] {
            runFor(this, m_controller->importFromConnector(kind), QStringLiteral("ExternalImport"));
        });
    }
    m_body->addWidget(m_cardsPage);
    column->addWidget(m_body);
    column->addSpacing(24);

    auto* appBar = new AppBar;
    QToolButton* back = appBar->setLeading(icons::arrowBack, "externalImportBack");
    fillFormPage(this, appBar, content, PanelPlacement::top);
    connect(back, &QToolButton::clicked, this, [this] {
        Navigator* navigator = Navigator::of(this);
        // Pops only while this page is on top, so a late or repeated click can't close a different
        // page.
        if (navigator != nullptr && navigator->currentPage() == this) {
            navigator->pop();
        }
    });
    bindTexts(this, [appBar, back, intro](const AppLocalizations& l) {
        appBar->setTitle(l.otherVaults());
        back->setToolTip(l.back());
        back->setAccessibleName(l.back());
        intro->setText(l.otherVaultsSubtitle());
    });
    // Connected before the first render, which reads the controller's current status directly and
    // so needs no signal to show the starting state.
    connect(m_controller, &ExternalImportController::changed, this, &ExternalImportScreen::render);
    render();
}

// Releases only the screen's own share of m_ui. Another holder keeps ScreenUi alive, and its
// m_screen then reads null.
ExternalImportScreen::~ExternalImportScreen() = default;

// Failure is tested before loading, so a status that has both shows the error. In either case the
// cards are left as they were and catch up on the next render that gets past both tests.
void ExternalImportScreen::render() {
    const ExternalConnectionStatus& status = m_controller->status();
    if (status.failureText) {
        m_errorText->setText(*status.failureText);
        m_body->setCurrentWidget(m_error);
        return;
    }
    if (status.loading) {
        m_body->setCurrentWidget(m_loading);
        return;
    }
    for (const auto& [kind, card] : m_cards) {
        card->setState(status.isConnected(kind), m_controller->isSourceBusy(kind));
    }
    // Switched to only after the cards are updated, so the page doesn't appear with old states.
    m_body->setCurrentWidget(m_cardsPage);
}

} // namespace kelvory
