/*
 * Tests the page stack of Navigator, the typed routes that make pages for it, the dialogs opened
 * through it and, on its own, the settings registry. The fixture puts the navigator in a shown
 * window with a "home" page at the bottom, so depth starts at 1 and visibility can be checked.
 * Tests call test::settle before they look whether popped pages or closed dialogs are gone.
 */
#include "kit/navigator.h"
#include "kit/registries.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit_test_support.h"
#include "platform/app_error.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <vector>

namespace kelvory {
namespace {

// The page comes without a parent and the navigator takes it over on push. Its object name is how
// the tests recognise it later.
QWidget* namedPage(const QString& name) {
    auto* page = new QLabel(name);
    page->setObjectName(name);
    return page;
}

class NavigatorTest : public ::testing::Test {
protected:
    NavigatorTest() {
        window.setCentralWidget(navigator);
        navigator->push(namedPage(QStringLiteral("home")));
        window.resize(640, 480);
        window.show();
    }

    QMainWindow window;
    // The window owns the navigator once it is the central widget, so the fixture never deletes
    // it.
    Navigator* navigator = new Navigator;
};

TEST_F(NavigatorTest, PushPopAndPopToFirstShowTheRightPageAndFreeTheRest) {
    // A QPointer turns null when its widget is destroyed, which is how the test sees that popped
    // pages are freed and not just hidden.
    QPointer<QWidget> settings = namedPage(QStringLiteral("settings"));
    QPointer<QWidget> detail = namedPage(QStringLiteral("detail"));
    QList<QString> shown;
    // Connected after the fixture pushed "home", so the list starts with the first page pushed
    // here.
    QObject::connect(navigator, &Navigator::currentPageChanged,
                     [&](QWidget* page) { shown.append(page->objectName()); });

    navigator->push(settings);
    navigator->push(detail);
    EXPECT_EQ(navigator->depth(), 3);
    EXPECT_TRUE(detail->isVisible());
    EXPECT_FALSE(settings->isVisible());

    EXPECT_TRUE(navigator->pop());
    test::settle();
    EXPECT_TRUE(detail.isNull());
    EXPECT_TRUE(settings->isVisible());

    navigator->push(namedPage(QStringLiteral("more")));
    // Home, settings and more are on the stack. The jump reports only the page it ends on, so
    // "settings" is not announced again on the way down.
    navigator->popToFirst();
    test::settle();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(settings.isNull());
    EXPECT_EQ(navigator->currentPage()->objectName(), QStringLiteral("home"));
    EXPECT_EQ(shown, (QList<QString>{"settings", "detail", "settings", "more", "home"}));

    // The first page stays whatever is asked.
    EXPECT_FALSE(navigator->pop());
    navigator->popToFirst();
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(navigator->currentPage()->isVisible());
}

TEST_F(NavigatorTest, PopUntilKeepsThePageAskedFor) {
    QWidget* list = namedPage(QStringLiteral("list"));
    navigator->push(list);
    navigator->push(namedPage(QStringLiteral("a")));
    navigator->push(namedPage(QStringLiteral("b")));
    // The stack is home, list, a, b; b and a go, and the page asked for stays on top at depth 2.
    navigator->popUntil(list);
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_EQ(navigator->currentPage(), list);
    QLabel stranger;
    // A page that is not on the stack must leave the stack alone, rather than empty it down to the
    // first page in a vain search.
    navigator->popUntil(&stranger);
    EXPECT_EQ(navigator->depth(), 2);
}

struct ItemArgs {
    static constexpr const char* route = "ItemPage";
    QString id;
};
struct UnregisteredArgs {
    static constexpr const char* route = "Nowhere";
};
// A second struct under the same name is a page of its own: a page's factory only ever gets
// its own struct.
struct SameNameArgs {
    static constexpr const char* route = "ItemPage";
    int count = 0;
};

TEST_F(NavigatorTest, TypedPushesComeFromTheRegistry) {
    RouteRegistry routes;
    routes.add<ItemArgs>([](const ItemArgs& args, QWidget* parent) {
        auto* page = new QLabel(args.id, parent);
        page->setObjectName(QStringLiteral("itemPage"));
        return page;
    });
    // Registering the same struct twice is refused at once, so the empty factory given here is
    // never called.
    EXPECT_THROW(routes.add<ItemArgs>({}), AppError);
    EXPECT_TRUE(routes.contains<ItemArgs>());
    // The lookup goes by the struct's type, not its route text: both structs say "ItemPage", yet
    // only one is registered.
    EXPECT_FALSE(routes.contains<SameNameArgs>());

    try {
        // Without a registry a typed push fails with the same error code as an unknown route, and
        // the message names the route.
        navigator->push(ItemArgs{});
        FAIL() << "no registry set";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("unknown_route"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("ItemPage")));
    }
    navigator->setRoutes(&routes);
    auto* page = qobject_cast<QLabel*>(navigator->push(ItemArgs{.id = QStringLiteral("42")}));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(), QStringLiteral("42"));
    EXPECT_EQ(navigator->currentPage(), page);
    // A page can find its navigator from itself, with no pointer handed to it.
    EXPECT_EQ(Navigator::of(page), navigator);
    // The two pushes take different argument types, so each is wrapped in a plain function to
    // share one check. The first has no factory under any name, the second only shares its name
    // with one that has.
    for (const auto& push :
         std::vector<std::function<void()>>{[&] { navigator->push(UnregisteredArgs{}); },
                                            [&] { navigator->push(SameNameArgs{.count = 1}); }}) {
        try {
            push();
            FAIL();
        } catch (const AppError& e) {
            EXPECT_EQ(e.code(), QStringLiteral("unknown_route"));
        }
    }
    // Home and the item page: a push that throws must not leave anything on the stack.
    EXPECT_EQ(navigator->depth(), 2);

    routes.add<SameNameArgs>([](const SameNameArgs& args, QWidget* parent) {
        return new QLabel(QString::number(args.count), parent);
    });
    // Works although the factory was added after setRoutes, so the navigator reads the registry at
    // push time and the registry has to stay alive while it is in use.
    auto* counted = qobject_cast<QLabel*>(navigator->push(SameNameArgs{.count = 7}));
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->text(), QStringLiteral("7"));
    EXPECT_EQ(routes.names(), QStringList({QStringLiteral("ItemPage"), QStringLiteral("ItemPage")}));
}

TEST_F(NavigatorTest, CloseDialogsRejectsEveryOpenDialogNewestFirst) {
    QList<QString> closed;
    for (const char* name : {"first", "second"}) {
        auto* dialog = new QDialog;
        // The name is captured by value because the loop variable changes, while the list is
        // shared by reference to record the order of closing.
        navigator->openDialog(dialog, [&closed, name](int result) {
            EXPECT_EQ(result, QDialog::Rejected);
            closed.append(QString::fromLatin1(name));
        });
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->window() == &window || dialog->parentWidget() == &window, true);
    }
    EXPECT_EQ(navigator->openDialogCount(), 2);
    navigator->closeDialogs();
    test::settle();
    EXPECT_EQ(closed, (QList<QString>{"second", "first"}));
    EXPECT_EQ(navigator->openDialogCount(), 0);
    // Closed dialogs must be destroyed, not only hidden, or they would pile up as children of the
    // window.
    EXPECT_EQ(window.findChildren<QDialog*>().size(), 0);
}

TEST_F(NavigatorTest, ConfirmDialogAnswersEnterEscapeAndTheButtons) {
    test::AppLanguage language;
    struct Case {
        const char* name;
        bool destructive;
        // Gets the open dialog and does what a user, or the program, would do to end it.
        std::function<void(ConfirmDialog*)> act;
        bool expected;
    };
    // The destructive flag turns Enter around: the same key answers true in the first case and
    // false in the second, so a stray key press cannot delete anything. Clicking the confirm
    // button still answers true.
    const Case cases[] = {
        {"enter confirms", false, [](ConfirmDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, true},
        {"enter cancels a destructive ask", true,
         [](ConfirmDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, false},
        {"escape cancels", false, [](ConfirmDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"confirm button", true,
         [](ConfirmDialog* d) { QTest::mouseClick(d->confirmButton(), Qt::LeftButton); }, true},
        {"cancel button", false,
         [](ConfirmDialog* d) { QTest::mouseClick(d->cancelButton(), Qt::LeftButton); }, false},
        {"lock closes it", true, [this](ConfirmDialog*) { navigator->closeDialogs(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty until the callback runs, so a dialog that closes without answering fails the
        // comparison, even where false is expected.
        std::optional<bool> answer;
        ConfirmDialog* dialog = ConfirmDialog::ask(*navigator, QStringLiteral("Delete <b>x</b>?"),
                                                   QStringLiteral("A & B"), QStringLiteral("Delete & wipe"),
                                                   c.destructive, [&](bool yes) { answer = yes; });
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmDialogTitle"))->text(),
                  QStringLiteral("Delete <b>x</b>?"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("confirmDialogTitle"))->textFormat(),
                  Qt::PlainText);
        EXPECT_EQ(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
        // A single ampersand in a button's text marks a shortcut key and is not drawn, so it is
        // doubled for display. The accessible name is read out as it is and keeps just one.
        EXPECT_EQ(dialog->confirmButton()->text(), QStringLiteral("Delete && wipe"));
        EXPECT_EQ(dialog->confirmButton()->accessibleName(), QStringLiteral("Delete & wipe"));
        c.act(dialog);
        test::settle();
        EXPECT_EQ(answer, c.expected);
    }
}

TEST(SettingsRegistry, GroupsAndOrdersEntries) {
    SettingsRegistry registry;
    auto entry = [](const char* id, const char* group, int order) {
        return SettingsEntry{QString::fromLatin1(id), QString::fromLatin1(group), order, {}};
    };
    registry.add(entry("theme", "appearance", 20));
    registry.add(entry("server", "connection", 10));
    registry.add(entry("language", "appearance", 10));
    registry.add(entry("compact", "appearance", 20));
    // An id must be unique across all groups, not only within its own. The refused entry leaves no
    // trace: "other" is missing from the groups below.
    EXPECT_THROW(registry.add(entry("theme", "other", 1)), AppError);

    EXPECT_EQ(registry.groups(), (QStringList{"appearance", "connection"}));
    QStringList ids;
    // Language has order 10 and comes first though registered later. Theme and compact tie at 20,
    // and theme was added earlier.
    for (const SettingsEntry* e : registry.entries(QStringLiteral("appearance"))) {
        ids.append(e->id);
    }
    // By order; equal orders keep the order of registration.
    EXPECT_EQ(ids, (QStringList{"language", "theme", "compact"}));
    // An unknown group gives an empty list rather than an error.
    EXPECT_TRUE(registry.entries(QStringLiteral("missing")).empty());
}

} // namespace
} // namespace kelvory
