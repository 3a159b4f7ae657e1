#pragma once

#include <QAccessible>

class QWidget;

namespace kelvory {

// Tells a screen reader a role of the widget's own in place of the one Qt gives its class: a
// card drawn as a frame that acts as a button, a checkable tool button that is a page's tab.
// A button or a tab offers the press action; a checkable one says whether it is checked (a tab:
// selected). Call it before the widget is shown.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// Leaves a purely decorative image (a field's leading icon, a tile's glyph) out of what a
// screen reader reads: a graphic without a name, marked invisible, never a button.
void markDecorative(QWidget* widget);

} // namespace kelvory
