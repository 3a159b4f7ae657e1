/*
 * Takes a layout apart item by item, going down into nested layouts.
 */
#include "kit/widgets/clear_layout.h"

#include <QLayout>
#include <QWidget>

namespace kelvory {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        // takeAt() gave up ownership of the item. For a nested layout the item is that layout
        // itself, so it is emptied first.
        delete item;
    }
}

} // namespace kelvory
