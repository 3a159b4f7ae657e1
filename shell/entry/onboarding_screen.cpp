#include "shell/entry/onboarding_screen.h"
#include "kit/widgets/hero_header.h"
#include "shell/entry/onboarding_pager.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/widgets/centered_form_panel.h"
#include "kit/widgets/screen_background.h"
#include "shell/entry/entry_widgets.h"

#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/run_for.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kelvory {

namespace {
constexpr int kSlideMs = 320;
constexpr int kDotMs = 280;

QEasingCurve easeInOut() {
    // The standard ease-in-out: cubic Bézier (0.42, 0) (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}
} // namespace

std::vector<OnboardingPage> onboardingPages(const AppLocalizations& l) {
    return {
        {icons::lock, l.welcomeTitle(), l.onboardingWelcomeBody(), true},
        {icons::shield, l.onboardingEncryptionTitle(), l.onboardingEncryptionBody(), false},
        {icons::sync, l.onboardingModeTitle(), l.onboardingModeBody(), false},
        {icons::verifiedUser, l.onboardingSecurityTitle(), l.onboardingSecurityBody(), false},
    };
}

OnboardingDots::OnboardingDots(int count, QWidget* parent)
    : QWidget(parent), m_count(count), m_move(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("onboardingDots"));
    m_move->setDuration(kDotMs);
    connect(m_move, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_position = v.toReal();
        update();
    });
}

void OnboardingDots::setCurrent(int index) {
    if (index == m_current) {
        return;
    }
    m_current = index;
    m_move->stop();
    m_move->setStartValue(m_position);
    m_move->setEndValue(static_cast<qreal>(index));
    m_move->start();
}

qreal OnboardingDots::dotWidth(int index) const {
    const qreal nearness = std::max<qreal>(0.0, 1.0 - std::abs(m_position - index));
    return 8.0 + 16.0 * nearness;
}

QSize OnboardingDots::sizeHint() const {
    return {m_count * 16 + 16, 8};
}

void OnboardingDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const ColorScheme& scheme = currentScheme();
    qreal total = 0;
    for (int i = 0; i < m_count; ++i) {
        total += dotWidth(i) + 8;
    }
    qreal x = (width() - total) / 2 + 4;
    for (int i = 0; i < m_count; ++i) {
        const qreal w = dotWidth(i);
        const qreal t = (w - 8.0) / 16.0;
        QColor c;
        c.setRgbF(
            scheme.outlineVariant.redF() + (scheme.primary.redF() - scheme.outlineVariant.redF()) * t,
            scheme.outlineVariant.greenF() + (scheme.primary.greenF() - scheme.outlineVariant.greenF()) * t,
            scheme.outlineVariant.blueF() + (scheme.primary.blueF() - scheme.outlineVariant.blueF()) * t);
        painter.setBrush(c);
        painter.drawRoundedRect(QRectF(x, (height() - 8) / 2.0, w, 8), 4, 4);
        x += w + 8;
    }
}

OnboardingPager::OnboardingPager(QWidget* parent)
    : QWidget(parent), m_row(new QWidget(this)), m_slide(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("onboardingPager"));
    setFocusPolicy(Qt::StrongFocus);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(easeInOut());
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_offset = v.toReal();
        place();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void OnboardingPager::setPages(std::vector<QWidget*> pages) {
    for (QWidget* old : m_pages) {
        old->deleteLater();
    }
    m_pages = std::move(pages);
    for (QWidget* page : m_pages) {
        page->setParent(m_row);
        page->show();
    }
    m_current = std::clamp(m_current, 0, std::max(0, count() - 1));
    m_offset = m_current;
    place();
}

void OnboardingPager::animateTo(int index) {
    index = std::clamp(index, 0, std::max(0, count() - 1));
    if (index != m_current) {
        m_current = index;
        emit currentChanged(index);
    }
    m_slide->stop();
    m_slide->setStartValue(m_offset);
    m_slide->setEndValue(static_cast<qreal>(index));
    m_slide->start();
}

void OnboardingPager::resizeEvent(QResizeEvent*) {
    place();
}

void OnboardingPager::place() {
    const int w = width();
    const int h = height();
    m_row->setGeometry(static_cast<int>(std::lround(-m_offset * w)), 0, w * std::max(1, count()), h);
    for (int i = 0; i < count(); ++i) {
        m_pages[static_cast<size_t>(i)]->setGeometry(i * w, 0, w, h);
    }
}

void OnboardingPager::mousePressEvent(QMouseEvent* event) {
    m_slide->stop();
    m_dragStartX = static_cast<int>(event->position().x());
    m_dragStartOffset = m_offset;
}

void OnboardingPager::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragStartX || width() == 0) {
        return;
    }
    const qreal moved = (event->position().x() - *m_dragStartX) / width();
    m_offset = std::clamp(m_dragStartOffset - moved, 0.0, static_cast<qreal>(std::max(0, count() - 1)));
    place();
}

void OnboardingPager::mouseReleaseEvent(QMouseEvent*) {
    if (!m_dragStartX) {
        return;
    }
    m_dragStartX.reset();
    // A drag of a quarter page turns it; a shorter one springs back.
    int target = m_current;
    if (m_offset > m_current + 0.25) {
        target = m_current + 1;
    } else if (m_offset < m_current - 0.25) {
        target = m_current - 1;
    }
    animateTo(target);
}

void OnboardingPager::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right) {
        animateTo(m_current + 1);
    } else if (event->key() == Qt::Key_Left) {
        animateTo(m_current - 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

OnboardingScreen::OnboardingScreen(ProviderContainer& container, std::function<void()> onCompleted,
                                   QWidget* parent)
    : QWidget(parent), m_container(container), m_onCompleted(std::move(onCompleted)) {
    setObjectName(QStringLiteral("OnboardingScreen"));
    auto* content = new QWidget;

    m_skip = new QPushButton(content);
    m_skip->setObjectName(QStringLiteral("onboardingSkip"));
    setRole(m_skip, roles::kTextButton);
    m_pager = new OnboardingPager(content);
    m_dots = new OnboardingDots(4, content);

    m_next = new QPushButton(content);
    m_next->setObjectName(QStringLiteral("onboardingNext"));
    setRole(m_next, roles::kFilledButton);
    m_next->setDefault(true);
    Column{Row{Stretch{1}, m_skip}.margins(0, 8, 16, 0), Cell{m_pager, 1}, m_dots,
           Row{m_next}.margins(24, 24, 24, 32)}
        .margins(0)
        .spacing(0)
        .attachTo(content);

    Column{new ScreenBackground(content)}.margins(0).attachTo(this);

    connect(m_skip, &QPushButton::clicked, this, &OnboardingScreen::completeOnboarding);
    connect(m_next, &QPushButton::clicked, this, &OnboardingScreen::advanceOnboarding);
    connect(m_pager, &OnboardingPager::currentChanged, this, [this](int index) {
        m_dots->setCurrent(index);
        updateButton();
    });
    setTabOrder(m_skip, m_pager);
    setTabOrder(m_pager, m_next);
    bindTexts(this, [this](const AppLocalizations& l) { applyTexts(l); });
    m_next->setFocus();
}

int OnboardingScreen::currentPage() const {
    return m_pager->current();
}

void OnboardingScreen::applyTexts(const AppLocalizations& l) {
    m_skip->setText(l.skip());
    m_skip->setAccessibleName(l.skip());
    std::vector<QWidget*> pages;
    for (const OnboardingPage& page : onboardingPages(l)) {
        auto* header = new HeroHeader(HeroPage{page.icon, page.title, page.body, page.showLogo});
        pages.push_back(new CenteredFormPanel(header));
    }
    m_pager->setPages(std::move(pages));
    updateButton();
}

void OnboardingScreen::updateButton() {
    const auto l = AppLocalizations::of(this);
    const QString text = currentPage() < m_pager->count() - 1 ? l->next() : l->getStarted();
    m_next->setText(text);
    m_next->setAccessibleName(text);
}

void OnboardingScreen::advanceOnboarding() {
    if (currentPage() < m_pager->count() - 1) {
        m_pager->animateTo(currentPage() + 1);
    } else {
        completeOnboarding();
    }
}

void OnboardingScreen::completeOnboarding() {
    // The flag is written before the router is told: a failed write reads back as not done and
    // the router keeps this screen (the storage layer logs the failure).
    std::shared_ptr<const UiPreferences> storage = m_container.read(SecureStorageProvider);
    auto done = m_onCompleted;
    runFor(
        this,
        [](std::shared_ptr<const UiPreferences> store, std::function<void()> then) -> QCoro::Task<> {
            try {
                co_await store->setOnboardingDone();
            } catch (const AppError&) {
                // Logged by the storage; the flag reads back as not done.
            }
            if (then) {
                then();
            }
        }(std::move(storage), std::move(done)),
        QStringLiteral("OnboardingScreen"));
}

} // namespace kelvory
