#include "shell/item/totp_code_view.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "shell/item/item_detail_sections.h"
#include "shell/item/item_view_support.h"

#include "platform/async.h"
#include "platform/run_for.h"
#include "tools/totp_code.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvory {

class TotpCodeView::Countdown : public QWidget {
public:
    explicit Countdown(QWidget* parent) : QWidget(parent) { setFixedSize(34, 34); }
    // The colour is the theme's, read when painted.
    void set(double progress, int seconds, SchemeColor color) {
        m_progress = progress;
        m_seconds = seconds;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor color = currentScheme().*m_color;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        p.setPen(QPen(withAlpha(color, 50), 3));
        p.drawEllipse(ring);
        p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, 90 * 16, static_cast<int>(-360.0 * 16 * m_progress));
        QFont f = font();
        f.setPixelSize(9 * 4 / 3);
        f.setBold(true);
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter, QString::number(m_seconds));
    }

private:
    double m_progress = 0;
    int m_seconds = 0;
    SchemeColor m_color = &ColorScheme::primary;
};

TotpCodeView::TotpCodeView(ProviderContainer& container, const QString& totpText, Guard guard,
                           QWidget* parent)
    : QWidget(parent), m_notifier(TotpCodeNotifier::create(container, totpText)), m_guard(std::move(guard)) {
    setObjectName(QStringLiteral("totpCodeView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    m_caption = makeSectionLabel(this, QString(), "totpCaption");
    column->addWidget(m_caption);
    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    m_countdown = new Countdown(m_row);
    row->addWidget(m_countdown);
    m_code = itemview::selectableLabel(m_row, QString(), "totpCode");
    m_code->setWordWrap(false);
    m_code->setProperty(roles::kProperty, roles::kCodeText);
    QFont mono = fixedPitchFont(20, QFont::Bold);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    m_code->setFont(mono);
    // The face, size and weight go into the label's own style sheet too: a polish by the app's
    // style sheet (a theme change) otherwise resets a label's font to the application's, and
    // the code lost its monospace face in the wide layout.
    m_code->setStyleSheet(
        QStringLiteral("font-family: \"%1\"; font-size: 20px; font-weight: bold; letter-spacing: 6px;")
            .arg(QFontInfo(mono).family()));
    row->addWidget(m_code, 1);
    m_copy = iconButton(m_row, "copyTotp", icons::contentCopy, &ColorScheme::onSurfaceVariant, 20);
    row->addWidget(m_copy);
    column->addWidget(m_row);
    m_invalid = textLabel(this, QString(), "totpInvalid", roles::kError);
    column->addWidget(m_invalid);

    connect(m_copy, &QToolButton::clicked, this,
            [this] { runFor(this, copy(), QStringLiteral("TotpCodeView")); });
    connect(m_notifier.get(), &TotpCodeNotifier::changed, this, &TotpCodeView::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        m_caption->setText(l.totp().toUpper());
        m_invalid->setText(l.invalidTotpSecret());
        render();
    });
}

TotpCodeView::~TotpCodeView() = default;

QCoro::Task<> TotpCodeView::copy() {
    const Steps step(this);
    if (m_guard) {
        const Guard ask = m_guard;
        const bool passed = co_await step(ask());
        if (!passed) {
            co_return;
        }
    }
    TotpCodeNotifier* notifier = m_notifier.get();
    co_await notifier->copyTotpCode();
}

void TotpCodeView::setTotpText(const QString& totpText) {
    m_notifier->setTotpText(totpText);
    render();
}

QString TotpCodeView::shownCode() const {
    return m_row->isVisibleTo(this) ? m_code->text() : QString();
}

void TotpCodeView::render() {
    const TotpCodeViewState& s = m_notifier->state();
    m_row->setVisible(s.hasSecret());
    m_invalid->setVisible(!s.hasSecret());
    m_countdown->set(s.progress(), s.secondsLeft,
                     s.runningOut() ? &ColorScheme::error : &ColorScheme::primary);
    m_code->setText(formatTotpCode(s.code));
    const QString tone = s.runningOut() ? QStringLiteral("error") : QString();
    if (m_code->property("tone").toString() != tone) {
        m_code->setProperty("tone", tone);
        m_code->style()->unpolish(m_code);
        m_code->style()->polish(m_code);
    }
    const auto l = AppLocalizations::of(this);
    if (s.copied) {
        itemview::setIconButton(m_copy, icons::check, &ColorScheme::primary, l->copy(), 20);
    } else {
        itemview::setIconButton(m_copy, icons::contentCopy, &ColorScheme::onSurfaceVariant, l->copy(), 20);
    }
}

} // namespace kelvory
