// The standalone vault's home with 10,000 items, every page loaded, shown (offscreen) as the app
// shows it: a search keystroke until the filtered list has painted, printed with its target.
//
//   standalone_screen_bench [--items=10000] [--runs=3]
//
// The vault is written item by item through the controller, each save a synced SQLite commit:
// run with TMPDIR=/dev/shm to keep the set-up short.
#include "platform/memory_release.h"
#include "tests/standalone_ui/standalone_ui_fixture.h"

#include "machine_load.h"
#include "shell/standalone/standalone_item_list.h"
#include "shell/standalone/standalone_item_model.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvory;

namespace {

QList<VaultItem> generatedItems(int count) {
    QList<VaultItem> items;
    for (int i = 0; i < count; ++i) {
        VaultItem item =
            test::loginItem(QStringLiteral("item-%1").arg(i), QStringLiteral("Item %1 account").arg(i));
        item.notes = QStringLiteral("notes of item %1 with some more words in them").arg(i);
        items << item;
    }
    return items;
}

// Each keystroke until the list has painted its new rows, in milliseconds, sorted.
std::vector<double> keystrokes(test::StandaloneUiWorld& world) {
    StandaloneItemList* list = world.screen->list();
    QLineEdit* field = list->searchField();
    field->setFocus();
    std::vector<double> keys;
    for (const QChar c : QStringLiteral("item 12")) {
        QElapsedTimer t;
        t.start();
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        list->view()->viewport()->repaint();
        keys.push_back(t.nsecsElapsed() / 1e6);
    }
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, Qt::Key_Backspace);
        list->view()->viewport()->repaint();
        keys.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void line(const char* figure, double value, double target) {
    std::printf("  %-44s %9.2f ms   target < %.0f ms  %s\n", figure, value, target, verdict(value < target));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program's entry point does: what a large vault's load frees goes back to the system.
    kelvory::keepFreedMemoryReturnable();
    QCommandLineParser options;
    options.addHelpOption();
    options.addOptions(
        {{QStringLiteral("items"), QStringLiteral("Items in the vault."), QStringLiteral("n"),
          QStringLiteral("10000")},
         {QStringLiteral("runs"), QStringLiteral("Runs."), QStringLiteral("n"), QStringLiteral("3")}});
    options.process(app);
    const int items = std::max(1, options.value(QStringLiteral("items")).toInt());
    const int runs = std::max(1, options.value(QStringLiteral("runs")).toInt());
    test::StandaloneUiWorld world;
    world.window.resize(1280, 800);
    world.open(generatedItems(items));
    test::await(world.controller().loadAllItems(), 600000);
    test::settle();
    if (world.loaded().items.size() != items) {
        std::printf("the vault did not load every item\n");
        return 1;
    }
    std::vector<double> medians;
    std::vector<double> slowest;
    for (int i = 0; i < runs; ++i) {
        const std::vector<double> keys = keystrokes(world);
        medians.push_back(keys[keys.size() / 2]);
        slowest.push_back(keys.back());
    }
    std::sort(medians.begin(), medians.end());
    std::sort(slowest.begin(), slowest.end());
    std::printf("%d items, all pages loaded, median of %d runs\n", items, runs);
    printMachineLoad();
    line("keystroke -> filtered list painted (median)", medians[medians.size() / 2], 16);
    line("keystroke -> filtered list painted (slowest)", slowest[slowest.size() / 2], 16);
    return 0;
}
