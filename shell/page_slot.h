#pragma once

#include <QApplication>
#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

namespace kelvory {

// Puts page in the stack in place of current. The page that goes is deleted later, not now: the
// change may come from its own code (a click, a signal it sent).
//
// The focus, when it was on the page that goes (or nowhere in the window), starts where the new
// page put it while it was built (its first field, its main button), else on the page itself,
// which is no Tab stop: Tab then goes to its first control. The stack alone would give it to the
// page's first control, so that a key meant for the page before lands on a control nobody chose.
// Returns where the focus starts.
inline QWidget* replacePage(QStackedLayout& stack, QPointer<QWidget>& current, QWidget* page) {
    QWidget* owner = stack.parentWidget();
    QWidget* focus = owner != nullptr ? owner->window()->focusWidget() : nullptr;
    const bool focusIsOurs = focus == nullptr || focus == owner || page->isAncestorOf(focus) ||
                             (current && current->isAncestorOf(focus));
    QWidget* start = page->focusWidget() != nullptr ? page->focusWidget() : page;
    stack.addWidget(page);
    stack.setCurrentWidget(page);
    if (current) {
        stack.removeWidget(current);
        current->hide();
        current->deleteLater();
    }
    current = page;
    if (focusIsOurs) {
        start->setFocus(Qt::OtherFocusReason);
    }
    return start;
}

} // namespace kelvory
