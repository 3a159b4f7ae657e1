#pragma once

#include <QFont>
#include <QStringView>

namespace kelvory {

// True when every character of sample has the same advance in font (as resolved on this
// machine): what lines up columns of digits and keys. Fontconfig's spacing flag is not enough:
// it calls faces such as Noto Sans Mono proportional, and an alias of "monospace" may name a
// proportional face.
bool hasEvenAdvances(const QFont& font, QStringView sample);

// The app's fixed-pitch face at a size and weight: the system's fixed font when its digits,
// letters and space have even advances at that weight, else the first installed family that
// has them, else the system's fixed font.
QFont fixedPitchFont(int pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace kelvory
