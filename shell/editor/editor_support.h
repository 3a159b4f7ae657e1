#pragma once

#include "kit/icons.h"
#include "kit/widgets/labels.h"
#include "l10n/app_localizations.h"
#include "platform/failure.h"

#include <QColor>
#include <QString>

#include <cstdint>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QToolButton;
class QWidget;

// What the editor's pieces share: the glyphs they draw beyond the kit's, and the small widgets
// they are made of.
namespace kelvory::editorui {

namespace glyphs {
inline constexpr IconGlyph arrowDropDown{0xe5c5};
inline constexpr IconGlyph addLink{0xe178};
inline constexpr IconGlyph removeCircleOutline{0xe15d};
} // namespace glyphs

void setTip(QToolButton* button, const QString& tooltip);
// A button text with "&" shown as itself, not as a shortcut marker.
QString escapedForButton(QString text);
// The toolkit's own OK and Cancel, in the user's language.
QDialogButtonBox* okCancelButtons(QDialog* dialog);

} // namespace kelvory::editorui
