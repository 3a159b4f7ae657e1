#pragma once

#include "account/ui/account_routes.h"

#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/widgets/confirm_dialog.h"

#include "platform/clipboard.h"
#include "platform/clock_providers.h"

#include "tests/account/account_world.h"
#include "tests/kit/kit_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/screenshots.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace kelvory::test {

// The account pages in a main window as the app has it (a navigator with the routes, a
// snack-bar host on the manual timers) over the fake server with the account endpoints.
class AccountScreenTest : public PrivateAppDirs {
protected:
    AppLanguage language;
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::unique_ptr<ServicesWorld> w;
    RouteRegistry routes;
    std::unique_ptr<QMainWindow> window;
    Navigator* navigator = nullptr;
    SnackBarHost* snackBars = nullptr;
    int exits = 0;

    void SetUp() override {
        PrivateAppDirs::SetUp();
        applyTheme(Brightness::light);
        std::vector<ProviderOverride> overrides = extraOverrides();
        overrides.push_back(ProviderOverride::withValue<Clipboard>(platformClipboardProvider, clipboard));
        w = std::make_unique<ServicesWorld>(serverOverTls(), std::move(overrides));
        registerAccountRoutes(routes, w->c(), {.exitApp = [this] { ++exits; }});
        window = std::make_unique<QMainWindow>();
        navigator = new Navigator;
        window->setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, *w->c().read(timerFactoryProvider));
        navigator->setRoutes(&routes);
        navigator->push(new QWidget); // the home
        window->resize(560, 900);
        window->show();
    }
    // What a suite puts into the container beside the clipboard.
    virtual std::vector<ProviderOverride> extraOverrides() { return {}; }
    // Whether the fake server speaks https (with its certificate pinned) or plain http.
    virtual bool serverOverTls() { return true; }
    void TearDown() override {
        window.reset();
        settle();
        w.reset();
        PrivateAppDirs::TearDown();
    }

    template <PageArguments A> QWidget* open(const A& route) {
        navigator->push(route);
        settle();
        return navigator->currentPage();
    }
    QString snack() const { return snackBars->isShowing() ? snackBars->text() : QString(); }
    // The open dialog of a type, once it shows.
    template <typename D> D* openDialog() {
        D* found = nullptr;
        eventually(
            [&] {
                for (D* d : window->findChildren<D*>()) {
                    if (d->isVisible()) {
                        found = d;
                    }
                }
                return found != nullptr;
            },
            3000);
        return found;
    }
    // The confirmation dialog on top, answered; its message in *message.
    bool answerDialog(bool yes, QString* message = nullptr) {
        auto* dialog = openDialog<ConfirmDialog>();
        if (!dialog) {
            return false;
        }
        if (message) {
            *message = dialog->findChild<QLabel*>(QStringLiteral("confirmDialogMessage"))->text();
        }
        QTest::mouseClick(yes ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
        settle();
        return true;
    }
    // Light and dark, English and German: the window, or the dialog itself when it is one.
    void screenshots(QWidget* page, const QString& name) {
        QWidget& target = page->isWindow() ? *page : *window;
        for (const char* lang : {"en", "de"}) {
            language.set(lang);
            for (const Brightness b : {Brightness::light, Brightness::dark}) {
                applyTheme(b);
                settle();
                saveScreenshot(target,
                               name + QStringLiteral("_%1_%2").arg(QString::fromLatin1(lang),
                                                                   b == Brightness::dark ? "dark" : "light"));
            }
        }
        language.set("en");
        applyTheme(Brightness::light);
        settle();
    }
};

template <typename T> T* find(QWidget* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline bool seen(const QWidget* w) {
    return w != nullptr && w->isVisibleTo(w->window());
}

} // namespace kelvory::test
