#include "kit/widgets/page_frame.h"

#include "kit/widgets/page_widgets.h"
#include "kit/widgets/screen_background.h"

#include <QVBoxLayout>

namespace kelvory {

void fillPage(QWidget* screen, QWidget* bar, QWidget* body) {
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(bar);
    pageLayout->addWidget(body, 1);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenBackground(page));
}

} // namespace kelvory
