#pragma once

#include "kit/icons.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace kelvory {

// Glyphs of the icon font the account screens use beyond the kit's own.
namespace accountIcons {
inline constexpr IconGlyph adminPanelSettings{0xef3d};
inline constexpr IconGlyph android{0xe859};
inline constexpr IconGlyph block{0xe14b};
inline constexpr IconGlyph devicesOther{0xe337};
inline constexpr IconGlyph exitToApp{0xe879};
inline constexpr IconGlyph extension{0xe87b};
inline constexpr IconGlyph laptopChromebook{0xe31f};
inline constexpr IconGlyph laptopMac{0xe320};
inline constexpr IconGlyph laptopWindows{0xe321};
inline constexpr IconGlyph personAdd{0xe7fe};
inline constexpr IconGlyph phoneIphone{0xe325};
inline constexpr IconGlyph schedule{0xe8b5};
inline constexpr IconGlyph undo{0xe166};
inline constexpr IconGlyph web{0xe051};
} // namespace accountIcons

// The fixed colours of the account screens' marks (events, confirmations), the same in both
// themes so that a kind of event keeps its colour.
namespace accountColors {
inline const QColor green{0x4C, 0xAF, 0x50};
inline const QColor grey{0x9E, 0x9E, 0x9E};
inline const QColor teal{0x00, 0x96, 0x88};
inline const QColor blue{0x21, 0x96, 0xF3};
inline const QColor amber{0xFF, 0xC1, 0x07};
inline const QColor red{0xF4, 0x43, 0x36};
inline const QColor orange{0xFF, 0x98, 0x00};
inline const QColor purple{0x9C, 0x27, 0xB0};
inline const QColor indigo{0x3F, 0x51, 0xB5};
} // namespace accountColors

// A status label: the text at 11 px, weight 600, in the colour of its tone (kit_roles.h), on
// that colour at alpha 25 with a border of it at alpha 120 and 12 px corners, as the app's style
// sheet draws it in the theme shown.
class StatusChip : public QLabel {
    Q_OBJECT
public:
    StatusChip(const QString& text, const char* tone, QWidget* parent = nullptr);
    // The text colour it shows now.
    QColor chipColor() const;
};

// A circular avatar with a glyph in the primary colour.
QLabel* makeAvatar(IconGlyph glyph, QWidget* parent);

// The looks of the account screens' buttons: the kit's filled, outlined and text buttons, and
// each of them in the theme's error colours.
enum class ButtonLook { filled, filledError, outlined, outlinedError, text, textError };

// A button of that look with an icon in front of its label, both following theme changes;
// compact ones (a card's actions) keep the height of a plain button.
QPushButton* makeActionButton(QWidget* parent, const char* objectName, ButtonLook look, IconGlyph glyph,
                              bool compact = false);

// A page's information card: the shield and a wrapped text, which *text receives.
QFrame* makeIntroCard(QWidget* parent, const char* objectName, const char* textName, QLabel** text);
// What a page shows for an empty list: a 64 px muted glyph over a centred text (*text).
QWidget* makeEmptyPlaceholder(QWidget* parent, IconGlyph glyph, const char* objectName, const char* textName,
                              QLabel** text);

// The app bar of an account page, named "appBar", whose back button ("backButton") pops the
// page off its navigator.
class AppBar;
AppBar* makeAccountAppBar(QWidget* screen);

// A label text with "&" kept as a character.
QString buttonText(QString text);

} // namespace kelvory
