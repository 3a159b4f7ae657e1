#pragma once

#include "kit/icons.h"
#include "tools/password_health.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFrame>
#include <QListView>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kelvory {

// The fixed colours of the health and statistics screens: each names a kind of finding or a
// kind of item, the same in both themes. Painted marks (the ring, badges, bars) use them; widgets
// take the tone of the same name (kit_roles.h) from the app's style sheet.
namespace health_colors {
inline const QColor green{0x4C, 0xAF, 0x50};
inline const QColor teal{0x00, 0x96, 0x88};
inline const QColor orange{0xFF, 0x98, 0x00};
inline const QColor red{0xF4, 0x43, 0x36};
inline const QColor amber{0xFF, 0xC1, 0x07};
inline const QColor deepOrange{0xFF, 0x57, 0x22};
inline const QColor blue{0x21, 0x96, 0xF3};
inline const QColor purple{0x9C, 0x27, 0xB0};
inline const QColor indigo{0x3F, 0x51, 0xB5};
inline const QColor deepPurple{0x67, 0x3A, 0xB7};
inline const QColor brown{0x79, 0x55, 0x48};
inline const QColor grey{0x9E, 0x9E, 0x9E};
} // namespace health_colors

// Glyphs of these screens that the kit's list does not name.
namespace health_icons {
inline constexpr IconGlyph copyAll{0xe2ec};
inline constexpr IconGlyph eventBusy{0xe615};
inline constexpr IconGlyph publicOff{0xf1ca};
inline constexpr IconGlyph travelExplore{0xe2db};
inline constexpr IconGlyph accountTree{0xe97a};
inline constexpr IconGlyph pieChart{0xe6c4};
inline constexpr IconGlyph stickyNote{0xf1fc};
inline constexpr IconGlyph trendingUp{0xe8e5};
inline constexpr IconGlyph dateRange{0xe916};
inline constexpr IconGlyph eventNote{0xe616};
inline constexpr IconGlyph attachment{0xe2bc};
inline constexpr IconGlyph fileCopy{0xe173};
inline constexpr IconGlyph apartment{0xea40};
inline constexpr IconGlyph collectionsBookmark{0xe431};
inline constexpr IconGlyph label{0xe892};
inline constexpr IconGlyph notes{0xe26c};
inline constexpr IconGlyph viewList{0xe8ef};
} // namespace health_icons

QColor healthBandColor(HealthBand band);
// The tone of the same colour.
const char* healthBandTone(HealthBand band);

// A small label in bold letters of a tone, on a faint tint of it with a thin border.
QLabel* makeColorChip(const QString& text, const char* tone, QWidget* parent,
                      const char* objectName = "colorChip");

// A glyph label in a tone (kit_roles.h).
QLabel* makeTonedIcon(IconGlyph icon, int pixelSize, QWidget* parent, const char* tone);

// A line of an icon in a tone and a text (a "nothing found" or "could not check" line).
QWidget* makeStatusLine(IconGlyph icon, const char* tone, const QString& text, QWidget* parent,
                        const char* objectName);

} // namespace kelvory
