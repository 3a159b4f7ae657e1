#include "shell/settings/settings_screen_widgets.h"

#include "shell/kit/kit_roles.h"
#include "shell/kit/navigator.h"
#include "shell/kit/texts.h"
#include "shell/kit/theme.h"
#include "shell/kit/widgets/layout_widgets.h"

#include "platform/async.h"
#include "session/auth/lock_notifier.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

namespace {

QLabel* rowLabel(QWidget* parent, const QString& objectName, bool secondary) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (secondary) {
        label->setProperty(roles::kProperty, roles::kMuted);
        QFont small = label->font();
        small.setPixelSize(12);
        label->setFont(small);
    }
    return label;
}

QLabel* leadingIcon(IconGlyph icon, QWidget* parent) {
    auto* label = makeIconLabel(icon, 22, parent, currentScheme().primary);
    QObject::connect(&Theme::instance(), &Theme::changed, label, [label, icon] {
        label->setPixmap(glyphIcon(icon, currentScheme().primary, 22).pixmap(22));
    });
    return label;
}

} // namespace

SettingsRow::SettingsRow(IconGlyph icon, const char* objectName, const char* labelPrefix, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QString::fromLatin1(objectName));
    const QString prefix = QString::fromLatin1(labelPrefix);
    m_title = rowLabel(this, prefix + QStringLiteral("Title"), false);
    m_subtitle = rowLabel(this, prefix + QStringLiteral("Subtitle"), true);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 12, 12, 12);
    m_row->setSpacing(16);
    m_row->addWidget(leadingIcon(icon, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_row->addLayout(texts, 1);
}

void SettingsRow::addTrailing(QWidget* widget) {
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

SettingsTile::SettingsTile(IconGlyph icon, const char* objectName, QWidget* parent)
    : SettingsRow(icon, objectName, "tile", parent),
      m_chevron(makeIconLabel(icons::chevronRight, 20, this, currentScheme().onSurfaceVariant)),
      m_ring(new ProgressRing(20, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    addTrailing(m_chevron);
    addTrailing(m_ring);
    m_ring->hide();
    m_subtitle->hide();
    connect(&Theme::instance(), &Theme::changed, m_chevron, [this] {
        m_chevron->setPixmap(glyphIcon(icons::chevronRight, currentScheme().onSurfaceVariant, 20).pixmap(20));
    });
}

void SettingsTile::setTexts(const QString& title, const QString& subtitle) {
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
}

QString SettingsTile::title() const {
    return m_title->text();
}

QString SettingsTile::subtitle() const {
    return m_subtitle->text();
}

void SettingsTile::setBusy(bool busy) {
    m_busy = busy;
    m_chevron->setVisible(!busy && m_trailing);
    m_ring->setVisible(busy);
}

void SettingsTile::setTrailingVisible(bool visible) {
    m_trailing = visible;
    m_chevron->setVisible(!m_busy && m_trailing);
}

void SettingsTile::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()) {
        emit clicked();
    }
}

void SettingsTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

SwitchTile::SwitchTile(IconGlyph icon, const char* objectName, QWidget* parent)
    : SettingsRow(icon, objectName, "switch", parent), m_switch(new QCheckBox(this)) {
    m_switch->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Switch"));
    addTrailing(m_switch);
    connect(m_switch, &QCheckBox::clicked, this, &SwitchTile::switched);
}

void SwitchTile::setTexts(const QString& title, const QString& subtitle) {
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(subtitle);
}

void SwitchTile::setValue(bool on) {
    m_switch->setChecked(on);
}

void SwitchTile::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_switch->click();
    }
}

QString autoLockChoiceLabel(const std::optional<int>& minutes, const AppLocalizations& l) {
    if (!minutes) {
        return l.never();
    }
    switch (*minutes) {
    case 1:
        return l.oneMinute();
    case 5:
        return l.fiveMinutes();
    case 15:
        return l.fifteenMinutes();
    case 30:
        return l.thirtyMinutes();
    case 60:
        return l.oneHour();
    default:
        return l.never();
    }
}

AutoLockTile::AutoLockTile(ProviderContainer& container, QWidget* parent)
    : SettingsTile(icons::timer, "autoLockTile", parent), m_container(container) {
    const auto minutes = m_container.read(AutoLockMinutesProvider);
    connect(minutes.get(), &AutoLockMinutesNotifier::changed, this, &AutoLockTile::updateSubtitle);
    connect(this, &SettingsTile::clicked, this, &AutoLockTile::openChooser);
    bindTexts(this, [this](const AppLocalizations&) { updateSubtitle(); });
}

void AutoLockTile::updateSubtitle() {
    const auto l = AppLocalizations::of(this);
    const auto minutes = m_container.read(AutoLockMinutesProvider);
    const auto& choices = autoLockChoices();
    std::optional<int> shown;
    if (!minutes->isLoading() &&
        std::find(choices.begin(), choices.end(), minutes->minutes()) != choices.end()) {
        shown = minutes->minutes();
    }
    setTexts(l->autoLock(), autoLockChoiceLabel(shown, *l));
}

void AutoLockTile::openChooser() {
    if (Navigator* navigator = Navigator::of(this)) {
        const auto minutes = m_container.read(AutoLockMinutesProvider);
        navigator->openDialog(new AutoLockChooser(m_container, minutes->minutes()));
    }
}

AutoLockChooser::AutoLockChooser(ProviderContainer& container, std::optional<int> current, QWidget* parent)
    : QDialog(parent), m_container(container) {
    setObjectName(QStringLiteral("autoLockChooser"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(4);
    auto* title = rowLabel(this, QStringLiteral("autoLockChooserTitle"), false);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addSpacing(12);
    for (const std::optional<int>& choice : autoLockChoices()) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("autoLockChoice_") +
                              (choice ? QString::number(*choice) : QStringLiteral("never")));
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        button->setLayoutDirection(Qt::RightToLeft); // the check mark after the label
        if (choice == current) {
            button->setIcon(glyphIcon(icons::check, currentScheme().primary, 18));
            button->setProperty("current", true);
        }
        connect(button, &QPushButton::clicked, this,
                [this, choice] { fireAndForget(choose(choice), QStringLiteral("AutoLockChooser")); });
        layout->addWidget(button);
        m_choices.push_back(button);
    }
    bindTexts(this, [this, title](const AppLocalizations& l) {
        title->setText(l.autoLock());
        setWindowTitle(l.autoLock());
        setAccessibleName(l.autoLock());
        const auto& choices = autoLockChoices();
        for (std::size_t i = 0; i < m_choices.size(); ++i) {
            const QString label = autoLockChoiceLabel(choices[i], l);
            m_choices[i]->setText(label);
            m_choices[i]->setAccessibleName(label);
        }
    });
}

QCoro::Task<> AutoLockChooser::choose(std::optional<int> minutes) {
    QPointer<AutoLockChooser> guard(this);
    const auto autoLock = m_container.read(AutoLockMinutesProvider);
    co_await autoLock->setAutoLockMinutes(minutes);
    if (alive(guard)) {
        accept();
    }
}

} // namespace kelvory
