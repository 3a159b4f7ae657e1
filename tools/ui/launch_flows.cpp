/*
 * Launches an item's URI and fills or offers its login, in coroutines that report through snack
 * bars and dialogs. openUriAndAutofill gets consent where the URI needs it, launches, waits and
 * then fills; autofillItem fills straight away and turns to the manual copy dialog when the fill
 * finds no target or fails. Both go to showPermissionDialog when the fill reports noPermission.
 * The screen is held as a QPointer because it can be destroyed during a co_await, while the
 * ProviderContainer is a plain reference and has to outlive each flow and the manual dialog.
 */
#include "tools/ui/launch_flows.h"

#include "core/clipboard_service.h"
#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/snack_bar_host.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/page_widgets.h"
#include "l10n/app_localizations.h"
#include "platform/clock_providers.h"
#include "platform/run_for.h"
#include "tools/autofill_service.h"
#include "tools/ui/tool_widgets.h"
#include "tools/uri_launcher.h"
#include "tools/uri_scheme_info.h"

#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("Launch");
constexpr std::int64_t kFillAfterLaunchMs = 2000;

// The host is looked up at the moment of showing, since context can go away during the await
// before the call. With no context, or no host for it, the text is dropped silently.
void showSnack(const QPointer<QWidget>& context, const QString& text, std::int64_t ms, bool error = false) {
    if (SnackBarHost* host = context ? SnackBarHost::of(context) : nullptr) {
        error ? host->showError(text, ms) : host->showMessage(text, ms);
    }
}

// Waits on the injected timers, so tests step the 2 s instead of sleeping through them.
QCoro::Task<> waitOn(TimerFactory& timers, std::int64_t ms) {
    // Shared between this frame and the timer's callback, so the promise exists as long as either
    // needs it. finish() completes elapsed, which resumes the co_await below.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> elapsed = promise->future();
    promise->start();
    // The timer has to stay a named local: it then lives in the coroutine's frame for the whole
    // wait, where a temporary would be destroyed before the wait began.
    std::unique_ptr<Timer> timer = timers.createTimer([promise] { promise->finish(); });
    timer->start(ms);
    co_await elapsed;
}

// Opens a dialog over context's window and gives its result code once it closes.
QCoro::Task<int> openAndWait(QWidget* context, QDialog* dialog) {
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> closed = promise->future();
    promise->start();
    openToolDialog(context, dialog, [promise](int result) {
        // The code is stored before finish(), because a result added to a finished promise is
        // ignored and the await below would have none to return.
        promise->addResult(result);
        promise->finish();
    });
    const int result = co_await closed;
    co_return result;
}

// context and url are taken by value because a coroutine keeps such parameters in its own frame; a
// reference could dangle while the dialog is open. A context that is already gone counts as a
// refusal.
QCoro::Task<bool> userAgreesToOpen(QPointer<QWidget> context, QString url) {
    if (!context) {
        co_return false;
    }
    const auto l = AppLocalizations::of(context);
    const QString scheme = QUrl(url.trimmed(), QUrl::TolerantMode).scheme().toLower();
    // A known scheme asks only because its user or host reads as an option.
    const bool knownScheme =
        std::any_of(uriSchemeTable().begin(), uriSchemeTable().end(),
                    [&scheme](const UriSchemeInfo& info) { return info.scheme == scheme; });
    // Reasons come first and the URI last, one per line. Both reasons can hold at once, which
    // gives three lines; a known scheme with an option-like authority gives two.
    QStringList lines;
    if (!knownScheme) {
        lines << l->openUnknownLinkMessage(scheme);
    }
    if (uriAuthorityLooksLikeOption(url)) {
        lines << l->openOptionLikeLinkMessage();
    }
    lines << url.trimmed();
    auto* dialog = new ConfirmDialog(l->openUnknownLinkTitle(), lines.join(u'\n'), l->open(), false, context);
    dialog->setObjectName(QStringLiteral("openUnknownLinkDialog"));
    const int result = co_await openAndWait(context, dialog);
    // context is tested again after the wait: even an accepted dialog counts as a refusal if the
    // screen was destroyed meanwhile.
    co_return result == QDialog::Accepted&& context;
}

// A null role leaves the style property unset. Auto-default is switched off because a QPushButton
// inside a QDialog has it on, and Enter could then press a button the user did not choose.
QPushButton* dialogButton(QWidget* parent, const QString& text, const char* objectName, const char* role) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoDefault(false);
    if (role) {
        button->setProperty("kelvoryRole", QString::fromLatin1(role));
    }
    return button;
}

// "Accessibility permission required", with "Use copy instead" and "Open Settings".
class AutofillPermissionDialog : public QDialog {
public:
    // The values start at 2 because QDialog itself uses 0 for Rejected and 1 for Accepted. Closing
    // with Escape gives 0, which matches neither choice.
    enum Choice { useCopy = 2, openSettings = 3 };

    explicit AutofillPermissionDialog(QWidget* parent = nullptr) : QDialog(parent) {
        setObjectName(QStringLiteral("autofillPermissionDialog"));
        const auto l = AppLocalizations::of(this);
        setWindowTitle(l->accessibilityPermissionRequired());
        QLabel* title = dialogTitle(this, "permissionTitle");
        title->setText(l->accessibilityPermissionRequired());
        auto* hint = new QLabel(l->accessibilityPermissionHint(), this);
        hint->setObjectName(QStringLiteral("permissionHint"));
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        QPushButton* copy = dialogButton(this, l->useCopyInstead(), "useCopyInsteadButton", nullptr);
        QPushButton* settings = dialogButton(this, l->openSettings(), "openSettingsButton", "filled");
        Column{title, hint, Row{Stretch{1}, copy, settings}}
            .margins(24, 24, 24, 16)
            .spacing(16)
            .attachTo(this);
        // done() closes the dialog with the choice as its result code, which openAndWait passes on
        // to showPermissionDialog.
        connect(copy, &QPushButton::clicked, this, [this] { done(useCopy); });
        connect(settings, &QPushButton::clicked, this, [this] { done(openSettings); });
        setMinimumWidth(360);
    }
};

QCoro::Task<> showPermissionDialog(QPointer<QWidget> context, ProviderContainer& container,
                                   PermissionDialogVariant variant, std::optional<VaultItem> item) {
    if (!context) {
        co_return;
    }
    const Steps step(context.data());
    const int choice = co_await step(openAndWait(context, new AutofillPermissionDialog(context)));
    // Results that match neither branch end the flow quietly: a dismissed dialog, and useCopy in
    // the launch variant or without an item.
    if (choice == AutofillPermissionDialog::openSettings) {
        auto service = container.read(autofillServiceProvider);
        // Awaited without step, since nothing after it touches context.
        co_await service->requestPermission();
    } else if (choice == AutofillPermissionDialog::useCopy && variant == PermissionDialogVariant::fill &&
               item) {
        showManualAutofillDialog(context, container, *item);
    }
}

// Shows one field for each credential that is present and not empty; a login with neither leaves
// just the title and the Close button. Copying from a field accepts the dialog, Close rejects it.
class ManualAutofillDialog : public QDialog {
public:
    // The parent only gives the texts their language; the dialog opens over its window.
    ManualAutofillDialog(ProviderContainer& container, const ItemLogin& login, QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("manualAutofillDialog"));
        const auto l = AppLocalizations::of(this);
        setWindowTitle(l->manualAutofillTitle());
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(12);
        auto* icon = makeIconLabel(icons::input, 18, this, roles::kAccent);
        auto* title = new QLabel(l->manualAutofillTitle(), this);
        title->setObjectName(QStringLiteral("manualAutofillTitle"));
        title->setTextFormat(Qt::PlainText);
        QFont font = title->font();
        font.setPixelSize(16);
        title->setFont(font);
        Row{icon, Cell{title, 1}}.spacing(8).addTo(column);

        // The outer lambda may capture by reference because it runs only inside the constructor.
        // The copy callback lives on in the field, so it takes its own copy of the value and a
        // pointer to the container.
        const auto addField = [&](const char* name, const QString& label, const QString& value, bool masked) {
            ProviderContainer* c = &container;
            auto* field = new ManualAutofillField(
                label, value, masked, [this, c, value] { runFor(this, copyAndClose(this, *c, value), kTag); },
                this);
            field->setObjectName(QString::fromLatin1(name));
            column->addWidget(field);
        };
        if (login.username && !login.username->isEmpty()) {
            addField("manualUsernameField", l->username(), *login.username, false);
        }
        if (login.password && !login.password->isEmpty()) {
            addField("manualPasswordField", l->password(), *login.password, true);
        }
        QPushButton* close = dialogButton(this, l->close(), "manualAutofillCloseButton", nullptr);
        Row{Stretch{1}, close}.addTo(column);
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        setMinimumWidth(360);
    }

private:
    // The clipboard clears itself 30 s later unless something else was copied meanwhile.
    static QCoro::Task<> copyAndClose(ManualAutofillDialog* dialog, ProviderContainer& container,
                                      QString value) {
        // The lines after the await use the raw dialog pointer without a check, so the await has
        // to stay wrapped in the step tied to that dialog.
        const Steps step(dialog);
        auto clipboard = container.read(clipboardServiceProvider);
        co_await step(clipboard->copyWithAutoClear(value));
        // The user may have closed the dialog while the copy was under way; its result is then
        // left as it was.
        if (dialog->isVisible()) {
            dialog->accept();
        }
    }
};
} // namespace

// The field starts obscured exactly when it is masked, and only a masked one gets a reveal button.
// Otherwise m_reveal stays null, which render checks for.
ManualAutofillField::ManualAutofillField(const QString& label, const QString& value, bool masked,
                                         std::function<void()> copy, QWidget* parent)
    : QWidget(parent), m_value(value), m_obscured(masked) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(smallMutedLabel(this, label, "fieldLabel"));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("fieldValue"));
    m_text->setTextFormat(Qt::PlainText);
    // Ignored makes the layout disregard the text's own width, so a long value cannot push the
    // dialog wider.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_text);
    row->addLayout(texts, 1);
    if (masked) {
        m_reveal = new QToolButton(this);
        m_reveal->setObjectName(QStringLiteral("revealButton"));
        m_reveal->setProperty("kelvoryRole", QStringLiteral("icon"));
        m_reveal->setIconSize(QSize(18, 18));
        connect(m_reveal, &QToolButton::clicked, this, [this] {
            m_obscured = !m_obscured;
            render();
        });
        row->addWidget(m_reveal);
    }
    m_copy = new QToolButton(this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setIcon(themedIcon(icons::contentCopy, &ColorScheme::onSecondaryContainer, 16));
    m_copy->setIconSize(QSize(16, 16));
    setRole(m_copy, roles::kTonalButton);
    m_copy->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; padding: 8px; }"));
    const QString copyText = AppLocalizations::of(this)->copy();
    m_copy->setToolTip(copyText);
    m_copy->setAccessibleName(copyText);
    // The callback may be empty, and calling an empty std::function throws, hence the test.
    connect(m_copy, &QToolButton::clicked, this, [copy = std::move(copy)] {
        if (copy) {
            copy();
        }
    });
    row->addWidget(m_copy);
    // Called last, when the label and the optional reveal button exist, to give them their first
    // text and icon.
    render();
}

// The count of bullets is fixed, so the length of the value does not show: a 3-character and a
// 40-character password look the same.
QString ManualAutofillField::shownText() const {
    return m_obscured ? QString(12, QChar(0x2022)) : m_value;
}

void ManualAutofillField::render() {
    // One line, cut with an ellipsis where it does not fit.
    const QString text = shownText();
    // Before the first layout the label does not have its real width yet, so at least 240 pixels
    // are assumed: a width of 100 is cut at 240, one of 300 at 300. Only the label's text is
    // shortened; m_value stays whole for the next toggle.
    m_text->setText(m_text->fontMetrics().elidedText(text, Qt::ElideRight, qMax(m_text->width(), 240)));
    m_text->setToolTip(QString());
    if (m_reveal) {
        const auto l = AppLocalizations::of(this);
        // Icon and tip describe what a click will do, not the present state: an obscured value
        // offers to show it.
        m_reveal->setIcon(glyphIcon(m_obscured ? icons::visibility : icons::visibilityOff,
                                    currentScheme().onSurfaceVariant, 18));
        const QString tip = m_obscured ? l->show() : l->hide();
        m_reveal->setToolTip(tip);
        m_reveal->setAccessibleName(tip);
    }
}

// item is needed only during the call, because the dialog's callbacks hold copies of the values.
// No closing callback is passed, as nobody waits for the result.
void showManualAutofillDialog(QWidget* context, ProviderContainer& container, const VaultItem& item) {
    if (!item.login) {
        return;
    }
    openToolDialog(context, new ManualAutofillDialog(container, *item.login, context), {});
}

QCoro::Task<> openUriAndAutofill(QPointer<QWidget> context, ProviderContainer& container, QString url,
                                 std::optional<ItemLogin> login) {
    const UriSchemeInfo info = uriSchemeInfoFor(url);
    // The narrower consent is the starting value; it is raised only after the user accepted the
    // dialog, and a refusal ends the flow before the launcher is even read.
    LaunchConsent consent = LaunchConsent::knownSchemesOnly;
    if (launchNeedsConsent(url)) {
        const bool agreed = co_await userAgreesToOpen(context, url);
        if (!agreed) {
            co_return;
        }
        consent = LaunchConsent::userConfirmed;
    }
    // The consent is not a step: an agreed launch goes ahead whether or not the screen is still
    // there; only what follows it needs the screen.
    const Steps step(context.data());
    auto launcher = container.read(uriLauncherProvider);
    const LaunchResult result = co_await step(launcher->launch(url, consent));
    const auto l = AppLocalizations::of(context);
    // Each kind but launched reports an error and ends the flow, so nothing is filled when no
    // application was opened.
    switch (result.kind) {
    case LaunchResult::Kind::appMissing:
        showSnack(context, l->applicationNotInstalled(), kSnackBarMs, true);
        co_return;
    case LaunchResult::Kind::cannotOpen:
        showSnack(context, l->couldNotOpenLink(), kSnackBarMs, true);
        co_return;
    case LaunchResult::Kind::failed:
        showSnack(context, l->launchErrorWithDetail(result.message), kSnackBarMs, true);
        co_return;
    case LaunchResult::Kind::launched:
        break;
    }
    // Either credential alone is enough to go on: a login with just a password is still filled.
    // This tests presence, not emptiness.
    if (!info.autofillAfterLaunch || !login || (!login->username && !login->password)) {
        co_return;
    }
    // The launched application comes to the foreground meanwhile.
    auto timers = container.read(timerFactoryProvider);
    // waitOn takes the factory by reference, so timers has to stay in this frame until the wait is
    // over.
    co_await step(waitOn(*timers, kFillAfterLaunchMs));
    auto service = container.read(autofillServiceProvider);
    const AutoFillResult filled = co_await step(service->fill(login->username, login->password));
    // The remaining results show nothing here, unlike in autofillItem: the launch itself
    // succeeded.
    if (filled == AutoFillResult::success) {
        showSnack(context, l->credentialsFilled(), kSnackBarCopiedMs);
    } else if (filled == AutoFillResult::noPermission) {
        co_await showPermissionDialog(context, container, PermissionDialogVariant::launch, std::nullopt);
    }
}

QCoro::Task<> autofillItem(QPointer<QWidget> context, ProviderContainer& container, VaultItem item) {
    if (!item.login) {
        co_return;
    }
    const Steps step(context.data());
    auto service = container.read(autofillServiceProvider);
    const AutoFillResult filled = co_await step(service->fill(item.login->username, item.login->password));
    const auto l = AppLocalizations::of(context);
    switch (filled) {
    case AutoFillResult::success:
        showSnack(context, l->credentialsFilled(), kSnackBarCopiedMs);
        break;
    // Shown as a plain message, not an error, and without the manual dialog: the text asks the
    // user to switch applications first.
    case AutoFillResult::noFields:
        showSnack(context, l->autofillSwitchAppFirst(), kSnackBarMs);
        break;
    case AutoFillResult::noPermission:
        // The item goes along because the fill variant needs it to open the manual dialog for "Use
        // copy instead".
        co_await showPermissionDialog(context, container, PermissionDialogVariant::fill, item);
        break;
    case AutoFillResult::noTarget:
    case AutoFillResult::axFailed:
        showSnack(context, l->autofillFailed(), kSnackBarMs, true);
        showManualAutofillDialog(context, container, item);
        break;
    }
}

} // namespace kelvory
