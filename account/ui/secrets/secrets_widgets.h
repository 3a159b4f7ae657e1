#pragma once

#include "account/secrets/secrets_state.h"

#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include "platform/failure.h"

#include <QLabel>
#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class QDialog;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kelvory {

class ProgressRing;

// Glyphs of the Secrets Manager screens beyond the kit's.
namespace secretsIcons {
inline constexpr IconGlyph memory{0xe322};
} // namespace secretsIcons

// "Error: " and the failure's text in the user's language.
QString secretsErrorText(const AppLocalizations& l, const Failure& failure);
// That text in a 4 s snack bar of the widget's window, when it has one.
void showSecretsError(QWidget* widget, const Failure& failure);
void showSecretsMessage(QWidget* widget, const QString& text);
// A project's name as shown: the unnamed text for an empty one.
QString projectDisplayName(const AppLocalizations& l, const QString& name);

// An icon button in the theme's secondary text colour, repainted on theme changes; its glyph
// can be changed later (setIconGlyph).
QToolButton* secretsIconButton(QWidget* parent, const char* objectName, IconGlyph glyph, int size = 20);
void setIconGlyph(QToolButton* button, IconGlyph glyph);

// A dialog's button in a look of kit_roles.h that never becomes the default on focus.
QPushButton* dialogButton(QWidget* parent, const char* name, const char* role);

// The frame of a Secrets Manager form dialog: its column (24 around, 16 below, 16 apart) headed
// by the title "dialogTitle", and the form's content, 480 wide, whose fields go into `fields`.
struct SecretsFormDialog {
    QVBoxLayout* layout;
    QLabel* title;
    QWidget* content;
    QVBoxLayout* fields;
};
SecretsFormDialog secretsFormDialog(QDialog* dialog, int fieldSpacing);
// Adds the filled content to the column, scrolling once it is taller than 420.
QScrollArea* addScrollingContent(const SecretsFormDialog& form);

} // namespace kelvory
