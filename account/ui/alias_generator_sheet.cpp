/*
 * Shows a dialog that requests an email alias when it first appears and offers to copy it, replace
 * it or hand it to the caller. Requests, copying and settings changes update a few members and
 * then call render(), which derives the visible page, the icons and the buttons from them. Keep to
 * that order: a member changed without render() leaves the old picture on screen.
 * fillAliasDialogs() installs the opener and passes an alias on only when the dialog was accepted.
 */
#include "account/ui/alias_generator_sheet.h"

#include "account/ui/account_widgets.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/tool_dialogs.h"
#include "kit/widgets/labels.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/app_localizations.h"

#include "account/email_aliases.h"
#include "platform/async.h"
#include "platform/clipboard.h"
#include "platform/failure.h"
#include "platform/run_for.h"

#include <QBoxLayout>
#include <QCoroTimer>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace kelvory {

namespace {
constexpr int kCopiedMarkMs = 2000;
}

AliasGeneratorSheet::AliasGeneratorSheet(ProviderContainer& container, QWidget* parent)
    : QDialog(parent), m_container(container) {
    setObjectName(QStringLiteral("AliasGeneratorSheet"));
    setMaximumWidth(420);
    auto* headerIcon = makeIconLabel(icons::alternateEmail, 24, this, roles::kAccent);
    auto* title = plainLabel(this, "aliasGeneratorTitle", roles::kTitle);
    // An empty place in the header row, kept so that the chip can come and go without rebuilding
    // the row.
    QBoxLayout* chipSlot = Row{}.margins(0).make();

    // Holds four pages, of which render() shows one: a notice, the progress ring, the alias, or
    // nothing.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("aliasBody"));
    m_notice = new QFrame(m_body);
    m_notice->setObjectName(QStringLiteral("aliasNotice"));
    setRole(m_notice, roles::kTintedNotice);
    m_noticeIcon = new ThemedIconLabel(m_notice);
    m_noticeText = plainLabel(m_notice, "aliasNoticeText", roles::kTonedText);
    m_noticeText->setWordWrap(true);
    Row{Cell{m_noticeIcon, 0, Qt::AlignTop}, Cell{m_noticeText, 1}}.margins(12).spacing(8).attachTo(m_notice);
    m_body->addWidget(m_notice);

    m_progress = new QWidget(m_body);
    Row{Cell{new ProgressRing(32, m_progress), 0, Qt::AlignCenter}}.attachTo(m_progress);
    m_progress->setObjectName(QStringLiteral("aliasProgress"));
    m_body->addWidget(m_progress);

    m_aliasBox = new QWidget(m_body);
    m_aliasBox->setObjectName(QStringLiteral("aliasResult"));
    m_aliasCaption = plainLabel(m_aliasBox, "generatedAliasCaption", roles::kMuted);
    auto* aliasFrame = new QFrame(m_aliasBox);
    aliasFrame->setObjectName(QStringLiteral("aliasFrame"));
    setRole(aliasFrame, roles::kAccentFrame);
    m_aliasText = plainLabel(aliasFrame, "generatedAlias", roles::kAccent);
    m_aliasText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_aliasText->setWordWrap(true);
    QFont mono = fixedPitchFont(14, QFont::DemiBold);
    m_aliasText->setFont(mono);
    // The colour given here is fixed; render() soon replaces the icon with one that follows the
    // theme.
    m_copy = iconButton(aliasFrame, "copyAliasButton", icons::contentCopy, currentScheme().primary, 20);
    Row{Cell{m_aliasText, 1}, m_copy}.margins(12, 8, 8, 8).attachTo(aliasFrame);
    Column{m_aliasCaption, aliasFrame}.margins(0).spacing(8).attachTo(m_aliasBox);
    m_body->addWidget(m_aliasBox);
    // A stack with pages always shows one of them, so showing nothing needs an empty page. It
    // serves the moment between the first render() and the first request.
    m_nothing = new QWidget(m_body);
    m_body->addWidget(m_nothing);

    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("closeAliasButton"));
    setRole(m_close, roles::kTextButton);
    m_newAlias = makeActionButton(this, "newAliasButton", ButtonLook::text, icons::refresh, true);
    m_use = makeActionButton(this, "useAliasButton", ButtonLook::filled, icons::check, true);
    m_use->setDefault(true);
    Column{Row{headerIcon, Cell{title, 1}, chipSlot}.spacing(8), m_body,
           Row{m_close, Stretch{1}, m_newAlias, m_use}.spacing(8)}
        .margins(20)
        .spacing(16)
        .attachTo(this);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_newAlias, &QPushButton::clicked, this, &AliasGeneratorSheet::generate);
    connect(m_use, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_copy, &QToolButton::clicked, this, &AliasGeneratorSheet::copyAlias);

    // The chip names the chosen provider; it is made again when the choice changes.
    const auto showChip = [this, chipSlot] {
        const auto& settings = m_container.read(aliasSettingsProvider)->value();
        // Deleting the chip also takes it out of its layout. The pointer is cleared because no new
        // chip is made when no provider is chosen, and the next call would otherwise delete the
        // old one twice.
        delete m_chip;
        m_chip = nullptr;
        if (settings && settings->provider) {
            m_chip = new InfoChip(icons::alternateEmail, emailAliasProviderLabel(*settings->provider),
                                  ChipTone::muted, this);
            m_chip->setObjectName(QStringLiteral("aliasProviderChip"));
            chipSlot->addWidget(m_chip);
        }
    };
    showChip();
    // A change of settings can also turn the sheet from unconfigured to configured or back, so the
    // page is chosen again along with the chip.
    connect(m_container.read(aliasSettingsProvider).get(), &AliasSettingsNotifier::changed, this,
            [this, showChip] {
                showChip();
                render();
            });
    bindTexts(this, [this, title](const AppLocalizations& l) {
        setWindowTitle(l.generateEmailAlias());
        title->setText(l.generateEmailAlias());
        m_aliasCaption->setText(l.generatedAlias());
        m_copy->setToolTip(l.copy());
        m_copy->setAccessibleName(l.copy());
        m_close->setText(buttonText(l.close()));
        m_newAlias->setText(buttonText(l.newAlias()));
        m_use->setText(buttonText(l.use()));
        // The notice texts are set in render(), not here, so new texts need it as well.
        render();
    });
    render();
}

void AliasGeneratorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for example after being hidden; the flag keeps the
    // automatic request to the first time.
    if (!m_started) {
        m_started = true;
        // After the first frame, as the dialog is already on screen.
        QTimer::singleShot(0, this, &AliasGeneratorSheet::generate);
    }
}

// Starts one request and shows the ring until it ends. m_alias is left alone until a new address
// arrives, so after a failure the earlier one is still held and the use button stays visible.
void AliasGeneratorSheet::generate() {
    m_generating = true;
    m_error = ErrorKind::none;
    render();
    // Looked up for each request rather than kept, so that a choice of provider made since the
    // last one can count.
    const std::shared_ptr<AliasService> service = currentAliasService(m_container);
    runFor(
        this, service->generateAlias(),
        [this](const GeneratedAlias& alias) {
            m_alias = alias.email;
            m_generating = false;
            render();
        },
        [this](const Failure& failure) {
            m_generating = false;
            // Matches part of the code, so any failure whose code contains "not_configured" leads
            // to the hint about settings; every other failure shows the general provider error.
            m_error = failure.code.contains(QLatin1String("not_configured")) ? ErrorKind::notConfigured
                                                                             : ErrorKind::apiError;
            render();
        });
}

void AliasGeneratorSheet::copyAlias() {
    // The copy button sits on the alias page, but the dereference below relies on this check
    // rather than on what is visible.
    if (!m_alias) {
        return;
    }
    // An alias is an address, not a secret: it stays on the clipboard.
    m_container.read(platformClipboardProvider)->setText(*m_alias, false);
    m_copied = true;
    render();
    // With the sheet as context the timer is dropped if the sheet is destroyed first, so the
    // callback cannot touch a deleted object.
    QTimer::singleShot(kCopiedMarkMs, this, [this] {
        m_copied = false;
        render();
    });
}

// Derives the whole picture from the members, so it can be called at any time and repeatedly. The
// first matching state wins: not configured, generating, failed, alias, nothing. For example, when
// an alias is held and a new request fails, the error notice covers it; once a later request
// succeeds, m_error is none again and the alias page returns.
void AliasGeneratorSheet::render() {
    const auto l = AppLocalizations::of(this);
    const auto& settings = m_container.read(aliasSettingsProvider)->value();
    // Settings without a value count as not configured, the same as incomplete ones.
    const bool configured = settings && settings->isConfigured();
    const auto notice = [&](IconGlyph glyph, const char* tone, SchemeColor color, const QString& text) {
        m_noticeIcon->setIcon(themedIcon(glyph, color, 20), 20);
        m_noticeText->setText(text);
        // The text and the frame are styled separately, so both need the tone.
        setTone(m_noticeText, tone);
        setTone(m_notice, tone);
        m_body->setCurrentWidget(m_notice);
    };
    if (!configured) {
        notice(icons::settings, roles::kToneTertiary, &ColorScheme::tertiary,
               l->aliasProviderNotConfigured());
    } else if (m_generating) {
        m_body->setCurrentWidget(m_progress);
    } else if (m_error != ErrorKind::none) {
        notice(icons::errorOutline, roles::kToneError, &ColorScheme::error,
               m_error == ErrorKind::notConfigured ? l->aliasProviderNotConfigured()
                                                   : l->aliasProviderError());
    } else if (m_alias) {
        m_body->setCurrentWidget(m_aliasBox);
    } else {
        m_body->setCurrentWidget(m_nothing);
    }
    m_aliasText->setText(m_alias.value_or(QString()));
    // The check keeps one green in both themes, while the copy icon follows the scheme.
    m_copy->setIcon(m_copied ? glyphIcon(icons::check, accountColors::green, 20)
                             : themedIcon(icons::contentCopy, &ColorScheme::primary, 20));
    // Hidden during a request, so the button cannot start a second one alongside it.
    m_newAlias->setVisible(configured && !m_generating);
    // Depends on the alias alone, not on the page shown, so an earlier alias can still be used
    // during a new request.
    m_use->setVisible(m_alias.has_value());
    // A stack is normally sized for its largest page; this fits it to the current one. It has to
    // come last, after the page is chosen and its texts are set, as both change the hint.
    m_body->setFixedHeight(m_body->currentWidget()->sizeHint().height());
}

void fillAliasDialogs(ToolDialogs& dialogs, ProviderContainer& container) {
    // The stored opener keeps this pointer, so the container must outlive the dialogs' use.
    ProviderContainer* c = &container;
    dialogs.emailAliasGenerator = [c](QWidget* context, std::function<void(const QString&)> picked) {
        auto* sheet = new AliasGeneratorSheet(*c);
        const auto done = boundTo(sheet, [sheet, picked = std::move(picked)](int code) {
            // Closing the sheet, accepting it without an alias or passing an empty callback all
            // end without a call.
            if (code == QDialog::Accepted && sheet->result() && picked) {
                picked(*sheet->result());
            }
        });
        // A null context has no navigator and takes the path below, where the sheet opens as a
        // window of its own.
        if (Navigator* navigator = context ? Navigator::of(context) : nullptr) {
            navigator->openDialog(sheet, done);
            return;
        }
        // setParent() without flags would turn the sheet into a child embedded in the window;
        // passing them with Qt::Dialog keeps it a separate window.
        sheet->setParent(context ? context->window() : nullptr, sheet->windowFlags() | Qt::Dialog);
        sheet->setWindowModality(Qt::ApplicationModal);
        // done() reads the alias from the sheet, so it runs before the deletion is asked for.
        // deleteLater() is needed because the sheet is still emitting this signal.
        QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done](int code) {
            done(code);
            sheet->deleteLater();
        });
        // Returns at once without waiting for the user; the outcome arrives through finished,
        // connected above.
        sheet->open();
    };
}

} // namespace kelvory
