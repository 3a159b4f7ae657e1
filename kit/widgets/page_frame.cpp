/*
 * Puts bar and body on one page widget inside a ScreenBackground, which is then laid out to fill
 * the screen.
 */
#include "kit/widgets/page_frame.h"

#include "kit/layouting.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/screen_background.h"

namespace kelvory {

void fillPage(QWidget* screen, QWidget* bar, QWidget* body) {
    auto* page = new QWidget;
    Column{bar, Cell{body, 1}}.margins(0).spacing(0).attachTo(page);
    Column{new ScreenBackground(page)}.margins(0).attachTo(screen);
}

} // namespace kelvory
