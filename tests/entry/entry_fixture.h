#pragma once

#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "shell/entry/entry_routes.h"
#include "shell/entry/entry_widgets.h"

#include "platform/manual_clock.h"
#include "tests/kit/kit_test_support.h"
#include "tests/session/account_fixture.h"
#include "tests/support/await.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <memory>

namespace kelvory::test {

// The main window as the app has it: a navigator with the entry routes and a snack-bar host
// on the container's manual timers.
struct EntryWindow {
    QMainWindow window;
    Navigator* navigator;
    SnackBarHost* snackBars;
    RouteRegistry routes;
    int onboardingCompletions = 0;

    EntryWindow(ProviderContainer& container, ManualClock& clock) : navigator(new Navigator) {
        window.setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, clock);
        registerEntryRoutes(routes, container, {.onboardingCompleted = [this] { ++onboardingCompletions; }});
        routes.add<SettingsRoute>([](const SettingsRoute&, QWidget* parent) {
            auto* page = new QWidget(parent);
            page->setObjectName(QStringLiteral("SettingsScreen"));
            return page;
        });
        navigator->setRoutes(&routes);
        window.resize(520, 900);
        window.show();
        window.activateWindow();
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&window);
    }

    // The route's screen, pushed as the window's page.
    template <typename Screen, PageArguments A> Screen* show(const A& route) {
        QWidget* page = routes.create(route, nullptr);
        navigator->push(page);
        settle();
        return qobject_cast<Screen*>(page);
    }
};

inline void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, text);
}

inline void pressEnter(QWidget* w) {
    QTest::keyClick(w, Qt::Key_Return);
}

// What of the widget is out of the window or cut by what holds it (a scrolling panel): empty
// when all of it shows.
inline QString cutFromView(QWidget* widget, QWidget& window) {
    const QRect inWindow(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    if (!window.rect().contains(inWindow)) {
        return QStringLiteral("out of the window");
    }
    if (widget->visibleRegion().boundingRect().size() != widget->size()) {
        return QStringLiteral("cut");
    }
    return {};
}

// The text of the snack bar, if one shows.
inline QString snackText(EntryWindow& w) {
    return w.snackBars->text();
}

} // namespace kelvory::test
