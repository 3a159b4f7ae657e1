#pragma once

class QWidget;

namespace kelvory {

class AppBar;

// Lays a page out in screen: the app bar on top, the body below it taking the rest of the
// height, both over the screen background.
void fillPage(QWidget* screen, AppBar* appBar, QWidget* body);

} // namespace kelvory
