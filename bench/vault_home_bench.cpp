// The vault home's item list over a generated server vault, measured on the UI thread with the
// list shown (offscreen) as the app shows it: the first search keystroke after the load and the
// later ones, each until the filtered list is painted, the first paint of the list after the
// vault state is loaded, and the longest UI stall of each step (the list's first paint, the
// background fill, the search, the lock). Every figure is printed with its target and the
// machine's load beside it.
//
//   vault_home_bench [--items=10000,50000] [--runs=3]
//
// The fake server answers on the UI thread, so the clock for the paint and the stalls starts
// once the list is published (the reply has been read by then): the figures hold the client's
// own work after the download.
#include "machine_load.h"
#include "tests/support/generated_vault.h"
#include "tests/vault_ui/vault_home_fixture.h"
#include "ui_stall_meter.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace kelvory;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Notes the first paint of a widget that shows rows.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget* viewport, const QAbstractItemModel* model) : m_model(model) {
        viewport->installEventFilter(this);
    }
    double firstPaintMs = -1;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && firstPaintMs < 0 && m_model->rowCount() > 0) {
            firstPaintMs = clock.nsecsElapsed() / 1e6;
        }
        return false;
    }

private:
    const QAbstractItemModel* m_model;
};

struct Run {
    double firstPaintMs = 0;
    double loadStallMs = 0;
    double fillStallMs = 0;
    double firstKeyMs = 0;
    double keyMedianMs = 0;
    double keyMaxMs = 0; // of the keystrokes after the first
    double searchStallMs = 0;
    double lockStallMs = 0;
};

// Runs the event loop until the thread pool is idle: the load's last background jobs (the
// login summaries, the release of replaced states) hand their results back to this thread.
void untilWorkersIdle() {
    while (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    settle();
}

// A keystroke into the field, timed until the list has painted its new rows.
double keystroke(QLineEdit* field, QListView* view, std::optional<QChar> c) {
    QElapsedTimer t;
    t.start();
    if (c) {
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(*c), Qt::NoModifier);
    } else {
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    view->viewport()->repaint();
    return t.nsecsElapsed() / 1e6;
}

Run measure(const test::GeneratedVault& generated) {
    Run r;
    test::VaultHomeWorld world(QByteArray::fromStdString(generated.reply.dump()), generated.masterKey,
                               std::make_shared<SystemClock>());
    auto* home = world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1280, 800));
    VaultItemList* list = home->itemList();
    PaintWatch watch(list->listView()->viewport(), list->model());
    UiStallMeter stalls;
    bool published = false;
    QObject::connect(world.vault.get(), &VaultNotifier::changed, list, [&] {
        if (!published && world.state()) {
            published = true;
            watch.clock.start();
            stalls.start();
        }
    });
    auto load = world.vault->loadVault();
    while (watch.firstPaintMs < 0 || !load.isReady()) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    r.loadStallMs = stalls.stop();
    r.firstPaintMs = watch.firstPaintMs;
    stalls.start();
    test::await(world.vault->whenDecrypted(), 600000);
    untilWorkersIdle();
    r.fillStallMs = stalls.stop();

    // Key by key into the search field, each until the list has painted its new rows; the
    // first one is the first search of the loaded vault.
    std::vector<double> keys;
    QLineEdit* field = list->searchField();
    QListView* view = list->listView();
    field->setFocus();
    settle();
    stalls.start();
    for (const QChar c : QStringLiteral("item 12")) {
        keys.push_back(keystroke(field, view, c));
        settle();
    }
    for (int i = 0; i < 7; ++i) {
        keys.push_back(keystroke(field, view, std::nullopt));
        settle();
    }
    untilWorkersIdle();
    r.searchStallMs = stalls.stop();
    r.firstKeyMs = keys.front();
    keys.erase(keys.begin());
    std::sort(keys.begin(), keys.end());
    r.keyMedianMs = keys[keys.size() / 2];
    r.keyMaxMs = keys.back();
    // The reply's encrypted copy may still be on its way to the cache file, which goes with
    // the world's folder: a read of the cache waits for that write.
    test::await(world.database->readSyncCache(), 600000);
    settle();

    // The lock as the app makes it, with the list on screen: the vault drops what it
    // decrypted, the key store its keys; what it frees goes back on workers.
    stalls.start();
    QTimer::singleShot(0, [&world] {
        world.vault->clearVaultOnLock();
        world.crypto->wipeKeys();
    });
    QElapsedTimer after;
    after.start();
    while (world.state() || after.elapsed() < 200) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    untilWorkersIdle();
    r.lockStallMs = stalls.stop();
    return r;
}

void line(const char* figure, double value, double target) {
    if (target <= 0) {
        std::printf("  %-48s %9.1f ms\n", figure, value);
        return;
    }
    std::printf("  %-48s %9.1f ms   target <= %.0f ms  %s\n", figure, value, target,
                verdict(value <= target));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("items"), QStringLiteral("Vault sizes."), QStringLiteral("list"),
                       QStringLiteral("10000,50000")});
    options.addOption(
        {QStringLiteral("runs"), QStringLiteral("Runs per size."), QStringLiteral("n"), QStringLiteral("3")});
    options.process(app);
    Theme::instance().apply(app, Brightness::dark);
    const int runs = std::max(1, options.value(QStringLiteral("runs")).toInt());
    for (const QString& n : options.value(QStringLiteral("items")).split(u',')) {
        const int items = n.toInt();
        const test::GeneratedVault generated = test::generateVault(items, 20);
        std::vector<Run> all;
        for (int i = 0; i < runs; ++i) {
            all.push_back(measure(generated));
        }
        auto median = [&](double Run::*field) {
            std::vector<double> v;
            for (const Run& r : all) {
                v.push_back(r.*field);
            }
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        auto worst = [&](double Run::*field) {
            double w = 0;
            for (const Run& r : all) {
                w = std::max(w, r.*field);
            }
            return w;
        };
        std::printf("%d items, median of %d runs\n", items, runs);
        printMachineLoad();
        const bool small = items <= 10000;
        line("first keystroke -> filtered list painted", median(&Run::firstKeyMs), small ? 8 : 40);
        line("later keystrokes -> filtered list (median)", median(&Run::keyMedianMs), small ? 16 : 50);
        line("later keystrokes -> filtered list (slowest)", median(&Run::keyMaxMs), small ? 16 : 50);
        line("list published -> first paint of the list", median(&Run::firstPaintMs), 0);
        line("longest UI stall: list published -> painted", median(&Run::loadStallMs), 50);
        line("longest UI stall: background fill", median(&Run::fillStallMs), 50);
        line("longest UI stall: search (14 keystrokes)", median(&Run::searchStallMs), 50);
        line("longest UI stall: lock", median(&Run::lockStallMs), 50);
        std::printf("  worst run: first keystroke %.1f ms, stalls %.1f / %.1f / %.1f / %.1f ms\n",
                    worst(&Run::firstKeyMs), worst(&Run::loadStallMs), worst(&Run::fillStallMs),
                    worst(&Run::searchStallMs), worst(&Run::lockStallMs));
        std::fflush(stdout);
    }
    return 0;
}
