#pragma once

class QWidget;

namespace kelvory {

// Lays a page out in screen: the bar (an AppBar or a page's own) on top, the body below it
// taking the rest of the height, both over the screen background.
void fillPage(QWidget* screen, QWidget* bar, QWidget* body);

} // namespace kelvory
