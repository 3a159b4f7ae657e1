#pragma once

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

namespace kelvory {

// Puts page in the stack in place of current. The page that goes is deleted later, not now: the
// change may come from its own code (a click, a signal it sent).
inline void replacePage(QStackedLayout& stack, QPointer<QWidget>& current, QWidget* page) {
    stack.addWidget(page);
    stack.setCurrentWidget(page);
    if (current) {
        stack.removeWidget(current);
        current->hide();
        current->deleteLater();
    }
    current = page;
}

} // namespace kelvory
