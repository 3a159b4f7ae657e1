#pragma once

#include "kit/icons.h"
#include "kit/themed_icon.h"

#include <QFrame>
#include <QLineEdit>
#include <QWidget>

#include <cstdint>

class QAction;
class QIcon;
class QLabel;
class QToolButton;

namespace kelvory {

// A plain-text label with an object name and an optional style role.
QLabel* textLabel(QWidget* parent, const QString& text, const char* objectName = nullptr,
                  const char* role = nullptr);
// An icon button of size px with no text; its tooltip, where it gets one, doubles as its
// accessible name.
QToolButton* iconButton(QWidget* parent, const char* objectName, IconGlyph glyph, QColor color,
                        int size = 18);
// The same with the glyph in a colour role of the theme shown, which it follows.
QToolButton* iconButton(QWidget* parent, const char* objectName, IconGlyph glyph, SchemeColor color,
                        int size = 18);

// An icon in a line edit that only marks what the field holds. Qt makes a button of it, which
// a screen reader announces: setFieldName names it after the field.
QAction* addFieldIcon(QLineEdit* edit, const QIcon& icon,
                      QLineEdit::ActionPosition position = QLineEdit::LeadingPosition);
// The field's accessible name, given to its field icons as well; the clear button the toolkit
// adds (setClearButtonEnabled) is named with the catalogue's "Clear".
void setFieldName(QLineEdit* edit, const QString& name);

// A section's title row: the icon at 18, 8 px, the title (small title style, weight 600,
// letter spacing 0.5), both in the primary colour; 8 px below.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    SectionHeader(IconGlyph icon, const QString& title, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const;

private:
    QLabel* m_title;
};

// The colour of an InfoChip: the theme's secondary text, primary or error colour.
enum class ChipTone : std::uint8_t { muted, accent, error };

// A small outlined chip of an icon at 13 and a label in the small body style, both in the chip
// colour (the outline at alpha 80) of the theme shown, which it follows.
class InfoChip : public QFrame {
    Q_OBJECT
public:
    InfoChip(IconGlyph icon, const QString& label, ChipTone tone = ChipTone::muted,
             QWidget* parent = nullptr);
    QString label() const;
    QColor chipColor() const;

private:
    ChipTone m_tone;
    QLabel* m_label;
};

} // namespace kelvory
