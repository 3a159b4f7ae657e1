// The vault home's item list over a generated server vault, measured on the UI thread with the
// list shown (offscreen) as the app shows it: a search keystroke until the filtered list is
// painted, the first paint of the list after the vault state is loaded, and the longest UI stall
// while the vault fills in background batches. Every figure is printed with its target beside it.
//
//   vault_home_bench [--items=10000,50000] [--runs=3]
//
// The fake server answers on the UI thread, so the clock for the paint and the stalls starts
// once the list is published (the reply has been read by then): the figures hold the client's
// own work after the download.
#include "tests/support/generated_vault.h"
#include "tests/vault_ui/vault_home_fixture.h"
#include "ui_stall_meter.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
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
    double maxStallMs = 0;
    double keyMedianMs = 0;
    double keyMaxMs = 0;
};

Run measure(const test::GeneratedVault& generated) {
    Run r;
    test::VaultHomeWorld world(QByteArray::fromStdString(generated.reply.dump()), generated.masterKey,
                               std::make_shared<SystemClock>());
    auto* home = world.show<VaultWideLayout>(vaultRoutes::wideLayout, QSize(1280, 800));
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
    test::await(world.vault->whenDecrypted(), 600000);
    settle();
    r.maxStallMs = stalls.stop();
    r.firstPaintMs = watch.firstPaintMs;

    // The keystrokes are timed once the load's last background work (the login summaries of
    // the whole vault) has ended: typed while it runs, a keystroke also waits on the memory
    // that work faults in, which is the load's cost, measured by the stall meter above.
    QThreadPool::globalInstance()->waitForDone();
    settle();
    // Key by key into the search field, each until the list has painted its new rows.
    std::vector<double> keys;
    QLineEdit* field = list->searchField();
    field->setFocus();
    for (const QChar c : QStringLiteral("item 12")) {
        QElapsedTimer t;
        t.start();
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        list->listView()->viewport()->repaint();
        keys.push_back(t.nsecsElapsed() / 1e6);
    }
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, Qt::Key_Backspace);
        list->listView()->viewport()->repaint();
        keys.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(keys.begin(), keys.end());
    r.keyMedianMs = keys[keys.size() / 2];
    r.keyMaxMs = keys.back();
    // The reply's encrypted copy may still be on its way to the cache file, which goes with
    // the world's folder: a read of the cache waits for that write.
    test::await(world.database->readSyncCache(), 600000);
    return r;
}

void line(const char* figure, double value, double target) {
    if (target <= 0) {
        std::printf("  %-44s %9.1f ms\n", figure, value);
        return;
    }
    std::printf("  %-44s %9.1f ms   target < %.0f ms  %s\n", figure, value, target,
                value < target ? "ok" : "MISSED");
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
        std::printf("%d items, median of %d runs\n", items, runs);
        line("keystroke -> filtered list painted (median)", median(&Run::keyMedianMs),
             items <= 10000 ? 16 : 50);
        line("keystroke -> filtered list painted (slowest)", median(&Run::keyMaxMs),
             items <= 10000 ? 16 : 50);
        line("list published -> first paint of the list", median(&Run::firstPaintMs), 0);
        line("longest UI stall while the vault fills", median(&Run::maxStallMs), 50);
        std::fflush(stdout);
    }
    return 0;
}
