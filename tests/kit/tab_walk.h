#pragma once

#include <QApplication>
#include <QList>
#include <QTest>
#include <QWidget>

namespace kelvory::test {

// Presses Tab (or Shift+Tab) from a widget until the focus comes back to it, at most `limit`
// times, and returns each widget the focus reached, the start last when it came back. A press
// that leaves the focus where it was ends the walk early, with that widget repeated.
inline QList<QWidget*> tabWalk(QWidget* start, bool forward = true, int limit = 80) {
    start->setFocus(Qt::OtherFocusReason);
    QList<QWidget*> reached;
    QWidget* at = start;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(at, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        reached << now;
        if (now == nullptr || now == at || now == start) {
            break;
        }
        at = now;
    }
    return reached;
}

// Which of the regions (by their place in the list) each reached widget lies in, runs of one
// region shown once: "0 1 2" for a walk through three regions in order. -1 for none.
inline QList<int> regionsInOrder(const QList<QWidget*>& reached, const QList<QWidget*>& regions) {
    QList<int> order;
    for (QWidget* w : reached) {
        int region = -1;
        for (qsizetype i = 0; i < regions.size(); ++i) {
            if (w != nullptr && (regions[i] == w || regions[i]->isAncestorOf(w))) {
                region = static_cast<int>(i);
                break;
            }
        }
        if (order.isEmpty() || order.back() != region) {
            order << region;
        }
    }
    return order;
}

} // namespace kelvory::test
