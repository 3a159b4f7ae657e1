#include "shell/entry/entry_widgets.h"

#include "shell/kit/kit_roles.h"
#include "shell/kit/snack_bar_host.h"
#include "shell/kit/theme.h"
#include "shell/kit/widgets/layout_widgets.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace kelvory {

void setRole(QWidget* widget, const char* role) {
    widget->setProperty(roles::kProperty, QString::fromLatin1(role));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QLabel* plainLabel(QWidget* parent, const char* objectName, const char* role) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (role != nullptr) {
        label->setProperty(roles::kProperty, QString::fromLatin1(role));
    }
    return label;
}

LabeledField::LabeledField(QLineEdit* edit, QWidget* parent)
    : QWidget(parent), m_caption(plainLabel(this, "fieldCaption", roles::kMuted)), m_edit(edit),
      m_error(plainLabel(this, "fieldError", roles::kError)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_caption);
    edit->setParent(this);
    layout->addWidget(edit);
    layout->addWidget(m_error);
    m_caption->setBuddy(edit);
    m_error->hide();
}

void LabeledField::setCaption(const QString& caption) {
    m_caption->setText(caption);
    m_edit->setAccessibleName(caption);
}

void LabeledField::setError(const QString& error) {
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    m_edit->setAccessibleDescription(error);
    m_edit->setProperty("invalid", !error.isEmpty());
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
}

QString LabeledField::error() const {
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

void addLeadingIcon(QLineEdit* edit, IconGlyph glyph) {
    auto* action = new QAction(edit);
    action->setObjectName(QStringLiteral("leadingIcon"));
    edit->addAction(action, QLineEdit::LeadingPosition);
    auto paint = [action, glyph] { action->setIcon(glyphIcon(glyph, currentScheme().onSurfaceVariant)); };
    paint();
    QObject::connect(&Theme::instance(), &Theme::changed, action, paint);
}

BusyButton::BusyButton(int ringSize, QWidget* parent)
    : QPushButton(parent), m_busyRow(new QWidget(this)), m_ring(new ProgressRing(ringSize, m_busyRow)),
      m_busyText(plainLabel(m_busyRow, "busyText")) {
    m_busyText->setWordWrap(false);
    auto* inner = new QHBoxLayout(this);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_busyRow, 0, Qt::AlignCenter);
    auto* row = new QHBoxLayout(m_busyRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_ring);
    row->addWidget(m_busyText);
    m_busyRow->hide();
}

void BusyButton::setLabel(const QString& label) {
    m_label = label;
    setAccessibleName(label);
    if (!m_busy) {
        QString shown = label;
        setText(shown.replace(QLatin1Char('&'), QLatin1String("&&")));
    }
}

void BusyButton::setBusy(bool busy, const QString& busyText) {
    m_busy = busy;
    setEnabled(!busy);
    m_busyText->setText(busyText);
    m_busyText->setVisible(busy && !busyText.isEmpty());
    m_busyRow->setVisible(busy);
    if (busy) {
        setText(QString());
    } else {
        setLabel(m_label);
    }
}

QString BusyButton::busyText() const {
    return m_busy ? m_busyText->text() : QString();
}

AppBar::AppBar(QWidget* parent)
    : QWidget(parent), m_row(new QHBoxLayout(this)), m_title(plainLabel(this, "appBarTitle")) {
    setObjectName(QStringLiteral("appBar"));
    m_row->setContentsMargins(8, 8, 8, 8);
    m_row->setSpacing(8);
    m_title->setWordWrap(false);
    QFont font = m_title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    m_title->setFont(font);
    m_row->addWidget(m_title, 1);
    setMinimumHeight(56);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        for (const auto& [button, glyph] : m_buttons) {
            button->setIcon(glyphIcon(glyph, currentScheme().onSurface));
        }
    });
}

QToolButton* AppBar::makeButton(IconGlyph glyph, const char* objectName) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(objectName));
    setRole(button, roles::kIconButton);
    button->setIconSize(QSize(24, 24));
    button->setIcon(glyphIcon(glyph, currentScheme().onSurface));
    button->setCursor(Qt::PointingHandCursor);
    m_buttons.emplace_back(button, glyph);
    return button;
}

QToolButton* AppBar::setLeading(IconGlyph glyph, const char* objectName) {
    QToolButton* button = makeButton(glyph, objectName);
    m_row->insertWidget(0, button);
    return button;
}

QToolButton* AppBar::addAction(IconGlyph glyph, const char* objectName) {
    QToolButton* button = makeButton(glyph, objectName);
    m_row->addWidget(button);
    return button;
}

void AppBar::setTitle(const QString& title) {
    m_title->setText(title);
}

QString AppBar::title() const {
    return m_title->text();
}

void fillFormPage(QWidget* screen, AppBar* appBar, QWidget* content) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(appBar);
    pageLayout->addWidget(new CenteredFormPanel(content), 1);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenBackground(page));
}

void showErrorSnackBar(const QWidget* screen, const QString& text) {
    if (SnackBarHost* host = SnackBarHost::of(screen)) {
        host->showError(text);
    }
}

void addGap(QBoxLayout* layout, int pixels) {
    layout->addSpacing(pixels);
}

} // namespace kelvory
