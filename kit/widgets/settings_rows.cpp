/*
 * Builds the rows of the settings from one base that lays out icon, title and subtitle, to which
 * each kind appends its own end widgets. SettingsTile turns a left click or an activation key into
 * clicked() and swaps its chevron for a ring while busy. SwitchTile forwards a click on the row to
 * its checkbox, and the checkbox's own clicked signal is the single source of switched().
 */
#include "kit/widgets/settings_rows.h"
#include "kit/widgets/accessible_roles.h"
#include "kit/widgets/settings_tile.h"
#include "kit/widgets/switch_tile.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/theme.h"
#include "kit/widgets/progress_ring.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace kelvory {

namespace {

QLabel* leadingIcon(IconGlyph icon, QWidget* parent) {
    auto* label = makeIconLabel(icon, 22, parent);
    label->setProperty(roles::kProperty, roles::kAccent);
    return label;
}

} // namespace

QLabel* settingsRowLabel(QWidget* parent, const QString& objectName, bool secondary) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // QLabel's default format guesses at markup; plain text shows a "<" in a title as written.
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

SettingsRow::SettingsRow(IconGlyph icon, const char* objectName, const char* labelPrefix, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QString::fromLatin1(objectName));
    const QString prefix = QString::fromLatin1(labelPrefix);
    m_title = settingsRowLabel(this, prefix + QStringLiteral("Title"), false);
    m_subtitle = settingsRowLabel(this, prefix + QStringLiteral("Subtitle"), true);
    // Only the text column has a stretch factor, so it takes the spare width and pushes whatever
    // addTrailing appends to the far end. Trailing widgets stand in the order they were added.
    m_row = Row{Cell{leadingIcon(icon, this), 0, Qt::AlignVCenter},
                Cell{Column{m_title, m_subtitle}.spacing(2), 1}}
                .margins(16, 12, 12, 12)
                .spacing(16)
                .attachTo(this);
}

void SettingsRow::addTrailing(QWidget* widget) {
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

// Chevron and ring are both in the layout from the start, and visibility alone decides which one
// takes up space.
SettingsTile::SettingsTile(IconGlyph icon, const char* objectName, QWidget* parent)
    : SettingsRow(icon, objectName, "tile", parent), m_chevron(makeIconLabel(icons::chevronRight, 20, this)),
      m_ring(new ProgressRing(20, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleRole(this, QAccessible::PushButton);
    addTrailing(m_chevron);
    addTrailing(m_ring);
    m_ring->hide();
    m_subtitle->hide();
    m_chevron->setProperty(roles::kProperty, roles::kMuted);
}

void SettingsTile::setTexts(const QString& title, const QString& subtitle) {
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    // A hidden label takes no room in the layout, so a title without a subtitle is centred by
    // itself.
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

// The ring follows busy alone, while the chevron needs both not busy and m_trailing. A tile with
// its trailing chevron switched off therefore still shows the ring, and gets no chevron back
// afterwards. Busy does not disable the row.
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
    // Releasing outside the row cancels the click, as with a normal button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()) {
        emit clicked();
    }
}

void SettingsTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit clicked();
        // Returning without the base call leaves the key accepted; the base would ignore it and
        // pass it on to the parent.
        return;
    }
    QFrame::keyPressEvent(event);
}

SwitchTile::SwitchTile(IconGlyph icon, const char* objectName, QWidget* parent)
    : SettingsRow(icon, objectName, "switch", parent), m_switch(new QCheckBox(this)) {
    m_switch->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Switch"));
    addTrailing(m_switch);
    // clicked, unlike toggled, is not emitted by setChecked, which is why setValue stays silent.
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
        // click() flips the box and emits its clicked signal, so a row click is reported through
        // the same connection as a click on the box. It does nothing while the box is disabled.
        m_switch->click();
    }
}

} // namespace kelvory
