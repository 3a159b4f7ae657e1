#include "account/ui/alias_generator_sheet.h"

#include "account/ui/account_widgets.h"

#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/kit_roles.h"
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

#include <QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

namespace {
constexpr int kCopiedMarkMs = 2000;
}

AliasGeneratorSheet::AliasGeneratorSheet(ProviderContainer& container, QWidget* parent)
    : QDialog(parent), m_container(container) {
    setObjectName(QStringLiteral("AliasGeneratorSheet"));
    setMaximumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(makeIconLabel(icons::alternateEmail, 24, this, roles::kAccent));
    auto* title = plainLabel(this, "aliasGeneratorTitle", roles::kTitle);
    header->addWidget(title, 1);
    auto* chipSlot = new QHBoxLayout;
    chipSlot->setContentsMargins(0, 0, 0, 0);
    header->addLayout(chipSlot);
    layout->addLayout(header);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("aliasBody"));
    m_notice = new QFrame(m_body);
    m_notice->setObjectName(QStringLiteral("aliasNotice"));
    setRole(m_notice, roles::kTintedNotice);
    auto* noticeRow = new QHBoxLayout(m_notice);
    noticeRow->setContentsMargins(12, 12, 12, 12);
    noticeRow->setSpacing(8);
    m_noticeIcon = new ThemedIconLabel(m_notice);
    noticeRow->addWidget(m_noticeIcon, 0, Qt::AlignTop);
    m_noticeText = plainLabel(m_notice, "aliasNoticeText", roles::kTonedText);
    m_noticeText->setWordWrap(true);
    noticeRow->addWidget(m_noticeText, 1);
    m_body->addWidget(m_notice);

    m_progress = new QWidget(m_body);
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->addWidget(new ProgressRing(32, m_progress), 0, Qt::AlignCenter);
    m_progress->setObjectName(QStringLiteral("aliasProgress"));
    m_body->addWidget(m_progress);

    m_aliasBox = new QWidget(m_body);
    m_aliasBox->setObjectName(QStringLiteral("aliasResult"));
    auto* aliasColumn = new QVBoxLayout(m_aliasBox);
    aliasColumn->setContentsMargins(0, 0, 0, 0);
    aliasColumn->setSpacing(8);
    m_aliasCaption = plainLabel(m_aliasBox, "generatedAliasCaption", roles::kMuted);
    aliasColumn->addWidget(m_aliasCaption);
    auto* aliasFrame = new QFrame(m_aliasBox);
    aliasFrame->setObjectName(QStringLiteral("aliasFrame"));
    setRole(aliasFrame, roles::kAccentFrame);
    auto* aliasRow = new QHBoxLayout(aliasFrame);
    aliasRow->setContentsMargins(12, 8, 8, 8);
    m_aliasText = plainLabel(aliasFrame, "generatedAlias", roles::kAccent);
    m_aliasText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_aliasText->setWordWrap(true);
    QFont mono = fixedPitchFont(14, QFont::DemiBold);
    m_aliasText->setFont(mono);
    aliasRow->addWidget(m_aliasText, 1);
    m_copy = iconButton(aliasFrame, "copyAliasButton", icons::contentCopy, currentScheme().primary, 20);
    aliasRow->addWidget(m_copy);
    aliasColumn->addWidget(aliasFrame);
    m_body->addWidget(m_aliasBox);
    m_nothing = new QWidget(m_body);
    m_body->addWidget(m_nothing);
    layout->addWidget(m_body);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("closeAliasButton"));
    setRole(m_close, roles::kTextButton);
    buttons->addWidget(m_close);
    buttons->addStretch(1);
    m_newAlias = makeActionButton(this, "newAliasButton", ButtonLook::text, icons::refresh, true);
    buttons->addWidget(m_newAlias);
    m_use = makeActionButton(this, "useAliasButton", ButtonLook::filled, icons::check, true);
    m_use->setDefault(true);
    buttons->addWidget(m_use);
    layout->addLayout(buttons);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_newAlias, &QPushButton::clicked, this, &AliasGeneratorSheet::generate);
    connect(m_use, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_copy, &QToolButton::clicked, this, &AliasGeneratorSheet::copyAlias);

    // The chip names the chosen provider; it is made again when the choice changes.
    const auto showChip = [this, chipSlot] {
        const auto& settings = m_container.read(aliasSettingsProvider)->value();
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
        render();
    });
    render();
}

void AliasGeneratorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        // After the first frame, as the dialog is already on screen.
        QTimer::singleShot(0, this, &AliasGeneratorSheet::generate);
    }
}

void AliasGeneratorSheet::generate() {
    m_generating = true;
    m_error = ErrorKind::none;
    render();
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
            m_error = failure.code.contains(QLatin1String("not_configured")) ? ErrorKind::notConfigured
                                                                             : ErrorKind::apiError;
            render();
        });
}

void AliasGeneratorSheet::copyAlias() {
    if (!m_alias) {
        return;
    }
    // An alias is an address, not a secret: it stays on the clipboard.
    m_container.read(platformClipboardProvider)->setText(*m_alias, false);
    m_copied = true;
    render();
    QTimer::singleShot(kCopiedMarkMs, this, [this] {
        m_copied = false;
        render();
    });
}

void AliasGeneratorSheet::render() {
    const auto l = AppLocalizations::of(this);
    const auto& settings = m_container.read(aliasSettingsProvider)->value();
    const bool configured = settings && settings->isConfigured();
    const auto notice = [&](IconGlyph glyph, const char* tone, SchemeColor color, const QString& text) {
        m_noticeIcon->setIcon(themedIcon(glyph, color, 20), 20);
        m_noticeText->setText(text);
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
    m_copy->setIcon(m_copied ? glyphIcon(icons::check, accountColors::green, 20)
                             : themedIcon(icons::contentCopy, &ColorScheme::primary, 20));
    m_newAlias->setVisible(configured && !m_generating);
    m_use->setVisible(m_alias.has_value());
    m_body->setFixedHeight(m_body->currentWidget()->sizeHint().height());
}

void fillAliasDialogs(ToolDialogs& dialogs, ProviderContainer& container) {
    ProviderContainer* c = &container;
    dialogs.emailAliasGenerator = [c](QWidget* context, std::function<void(const QString&)> picked) {
        auto* sheet = new AliasGeneratorSheet(*c);
        const auto done = boundTo(sheet, [sheet, picked = std::move(picked)](int code) {
            if (code == QDialog::Accepted && sheet->result() && picked) {
                picked(*sheet->result());
            }
        });
        if (Navigator* navigator = context ? Navigator::of(context) : nullptr) {
            navigator->openDialog(sheet, done);
            return;
        }
        sheet->setParent(context ? context->window() : nullptr, sheet->windowFlags() | Qt::Dialog);
        sheet->setWindowModality(Qt::ApplicationModal);
        QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done](int code) {
            done(code);
            sheet->deleteLater();
        });
        sheet->open();
    };
}

} // namespace kelvory
