/*
 * Builds the small labelled parts that screens share: icon buttons, icons inside line edits,
 * plain-text labels, section headers and chips. Looks are mostly set through a role property
 * rather than explicit colours, which leaves the colouring to the style. Text taken from callers
 * is shown as plain text, so markup in it appears literally. Names for a line edit's inner buttons
 * are set by searching its child buttons, so those functions act on the buttons present at the
 * time of the call.
 */
#include "kit/widgets/labels.h"
#include "kit/widgets/accessible_roles.h"

#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/texts.h"
#include "kit/theme.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace kelvory {

namespace {
// Holds what both iconButton overloads share; they differ only in the icon they then set. The icon
// size given here should match the size the glyph is made at.
QToolButton* bareIconButton(QWidget* parent, const char* objectName, int size) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setProperty(roles::kProperty, roles::kIconButton);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setIconSize(QSize(size, size));
    return button;
}
} // namespace

// The colour is fixed when the icon is made; use the SchemeColor overload for an icon that has to
// follow the theme.
QToolButton* iconButton(QWidget* parent, const char* objectName, IconGlyph glyph, QColor color, int size) {
    QToolButton* button = bareIconButton(parent, objectName, size);
    button->setIcon(glyphIcon(glyph, color, size));
    return button;
}

QToolButton* iconButton(QWidget* parent, const char* objectName, IconGlyph glyph, SchemeColor color,
                        int size) {
    QToolButton* button = bareIconButton(parent, objectName, size);
    button->setIcon(themedIcon(glyph, color, size));
    return button;
}

namespace {
constexpr char kFieldIcon[] = "kelvoryFieldIcon";
} // namespace

// Adding the action makes QLineEdit create a tool button for it, which addAction does not return.
// The button is found as the direct child whose default action is this one.
QAction* addFieldIcon(QLineEdit* edit, const QIcon& icon, QLineEdit::ActionPosition position) {
    QAction* action = edit->addAction(icon, position);
    action->setProperty(kFieldIcon, true);
    // The field's name says what it is: its icon is no button of its own to stop at or read.
    for (QToolButton* button : edit->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->defaultAction() == action) {
            markDecorative(button);
        }
    }
    // Passes the field's present name back in, which leaves it unchanged but names a clear button
    // that already exists.
    setFieldName(edit, edit->accessibleName());
    return action;
}

// Call this after setClearButtonEnabled: a clear button added later is not named until the next
// call. The clear button's text is looked up at the time of the call, so a language change also
// needs a new one.
void setFieldName(QLineEdit* edit, const QString& name) {
    edit->setAccessibleName(name);
    for (QToolButton* button : edit->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        const QAction* action = button->defaultAction();
        if (action == nullptr) {
            continue;
        }
        // The object name Qt itself gives the clear action, which is the only mark that tells it
        // from other actions in the field.
        if (action->objectName() == QLatin1String("_q_qlineeditclearaction")) {
            button->setAccessibleName(AppLocalizations::of(edit)->clearField());
        }
    }
}

QLabel* textLabel(QWidget* parent, const QString& text, const char* objectName, const char* role) {
    auto* label = new QLabel(parent);
    // Set before the text, so QLabel never tries to detect rich text in it: "<b>" shows as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (objectName) {
        label->setObjectName(QString::fromLatin1(objectName));
    }
    if (role) {
        label->setProperty(roles::kProperty, role);
    }
    return label;
}

SectionHeader::SectionHeader(IconGlyph icon, const QString& title, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)) {
    setObjectName(QStringLiteral("sectionHeader"));
    auto* glyph = makeIconLabel(icon, 18, this);
    glyph->setProperty(roles::kProperty, roles::kAccent);
    m_title->setObjectName(QStringLiteral("sectionHeaderTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setProperty(roles::kProperty, roles::kSectionTitle);
    // font() gives a copy, so the spacing takes effect only once the font is set back.
    QFont font = m_title->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_title->setFont(font);
    Column{Row{glyph, Cell{m_title, 1}}.spacing(8)}.margins(0, 0, 0, 8).attachTo(this);
}

void SectionHeader::setTitle(const QString& title) {
    m_title->setText(title);
}

QString SectionHeader::title() const {
    return m_title->text();
}

InfoChip::InfoChip(IconGlyph icon, const QString& label, ChipTone tone, QWidget* parent)
    : QFrame(parent), m_tone(tone), m_label(new QLabel(label, this)) {
    setObjectName(QStringLiteral("infoChip"));
    setProperty(roles::kProperty, roles::kInfoChip);
    // A muted chip carries no tone property at all, so style rules that select on a tone pass it
    // by. The tone is fixed at construction, so the property is in place before the chip is first
    // styled.
    if (tone != ChipTone::muted) {
        setProperty("tone", QString::fromLatin1(tone == ChipTone::error ? "error" : "accent"));
    }
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    QLabel* glyph = makeIconLabel(icon, 13, this);
    m_label->setObjectName(QStringLiteral("infoChipLabel"));
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setPixelSize(12);
    m_label->setFont(font);
    Row{glyph, m_label}.margins(8, 4, 8, 4).spacing(4).attachTo(this);
}

QString InfoChip::label() const {
    return m_label->text();
}

// Reads the scheme on each call and stores nothing, so the answer is right after a theme change.
// Muted leaves the switch and takes the final return.
QColor InfoChip::chipColor() const {
    const ColorScheme& s = currentScheme();
    switch (m_tone) {
    case ChipTone::accent:
        return s.primary;
    case ChipTone::error:
        return s.error;
    case ChipTone::muted:
        break;
    }
    return s.onSurfaceVariant;
}

} // namespace kelvory
