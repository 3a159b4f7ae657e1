#pragma once

#include <QAccessible>
#include <QApplication>
#include <QList>
#include <QStringList>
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

// Walks Tab, then Shift+Tab, from a widget round a screen of regions given left to right, and
// says what went wrong (empty when nothing did): the focus stuck or never back at the start, the
// regions not visited one after the other in their order (backwards for Shift+Tab), a widget
// the walk never reached.
inline QString regionWalkProblems(QWidget* start, const QList<QWidget*>& regions,
                                  const QList<QWidget*>& mustReach) {
    QStringList problems;
    const int from = regionsInOrder({start}, regions).front();
    const int count = static_cast<int>(regions.size());
    for (const bool forward : {true, false}) {
        const QString way = forward ? QStringLiteral("Tab: ") : QStringLiteral("Shift+Tab: ");
        QList<QWidget*> reached = tabWalk(start, forward);
        if (reached.isEmpty() || reached.back() != start) {
            problems << way + QStringLiteral("never back at the start");
        }
        QList<int> expected;
        for (int step = 0; step <= count; ++step) {
            expected << ((from + (forward ? step : -step)) % count + count) % count;
        }
        reached.prepend(start);
        const QList<int> order = regionsInOrder(reached, regions);
        if (order != expected) {
            QStringList seen;
            for (int r : order) {
                seen << QString::number(r);
            }
            problems << way + QStringLiteral("regions in the order ") + seen.join(u' ');
        }
        for (QWidget* w : mustReach) {
            if (w == nullptr || !reached.contains(w)) {
                problems << way + QStringLiteral("never reached ") +
                                (w ? w->objectName() : QStringLiteral("a widget not found"));
            }
        }
    }
    return problems.join(u'\n');
}

// The accessibility walk of a screen: each widget a Tab can stop at, as a screen reader is told
// of it, that it names nothing or takes no room ("<class> <objectName>: why"). Hidden and
// disabled widgets are no stops.
inline QString strayStops(QWidget* root) {
    QStringList stray;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !w->isVisibleTo(root->window()) ||
            !w->isEnabled() || w->focusProxy() != nullptr) {
            continue;
        }
        const QString what = QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (iface == nullptr || iface->text(QAccessible::Name).trimmed().isEmpty()) {
            stray << what + QStringLiteral(": no name");
        }
        if (w->size().isEmpty()) {
            stray << what + QStringLiteral(": no size");
        }
    }
    return stray.join(u'\n');
}

inline QAccessible::Role accessibleRole(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface == nullptr ? QAccessible::NoRole : iface->role();
}

} // namespace kelvory::test
