#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "kit/item_type.h"
#include "kit/widgets/clear_layout.h"
#include "kit/widgets/labels.h"
#include "l10n/app_localizations.h"

#include <QColor>
#include <QString>

#include <exception>
#include <functional>

class QLabel;
class QToolButton;
class QWidget;

// What the item view's pieces share: the glyphs they draw, the buttons and labels they are made of, and the
// texts of failures.
namespace kelvory::itemview {

namespace glyphs {
inline constexpr IconGlyph starBorder{0xe83a};
inline constexpr IconGlyph pdf{0xe415};
inline constexpr IconGlyph image{0xe3f4};
inline constexpr IconGlyph videoFile{0xeb87};
inline constexpr IconGlyph audioFile{0xeb82};
inline constexpr IconGlyph folderZip{0xeb2c};
inline constexpr IconGlyph description{0xe873};
inline constexpr IconGlyph article{0xef42};
} // namespace glyphs

// Material colours the item view names outright; everything else comes from the theme.
inline constexpr QRgb kAmber600 = 0xFFFFB300;
inline constexpr QRgb kOrange = 0xFFFF9800;
inline constexpr QRgb kGreen = 0xFF4CAF50;

// Masks that never tell a value's length: detail rows, hidden custom fields, the SSH key.
inline const QString kDetailMask = QString(12, QChar(0x2022));
inline const QString kHiddenFieldMask = QString(8, QChar(0x2022));
inline const QString kPrivateKeyMask = QString(32, QChar(0x2022));
// The standalone vault's masked rows follow the value's length, within 6 … 20.
QString lengthMask(const QString& value);

// The text shown for a missing name or value.
inline const QString kDash = QStringLiteral("\u2014");

void setIconButton(QToolButton* button, IconGlyph glyph, QColor color, const QString& tooltip, int size = 18);
// The same with the glyph in a colour role of the theme shown, which it follows.
void setIconButton(QToolButton* button, IconGlyph glyph, SchemeColor color, const QString& tooltip,
                   int size = 18);
// Plain text that can be selected with the mouse and the keyboard.
QLabel* selectableLabel(QWidget* parent, const QString& text, const char* objectName = nullptr);
QColor secondaryTextColor();

// Shows a message in the snack bar of the widget's window, when it has one.
void showSnack(const QWidget* from, const QString& text, std::int64_t durationMs);
void showSnackError(const QWidget* from, const QString& text);

// The bar of an item shown as a page of its own: a back button that pops the page off its
// navigator, and the title (set by the page).
QWidget* makePageBar(QWidget* page, QLabel** title);

// Asks a yes/no question over the widget's window; done gets true only for the confirmation.
void askConfirmation(QWidget* from, const QString& title, const QString& message, const QString& confirmLabel,
                     std::function<void(bool)> done);

} // namespace kelvory::itemview
