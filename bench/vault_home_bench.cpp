// The shown item list over a generated vault of 10,000 and 50,000 items loaded from the local
// cache: keystroke → filtered list painted, load → first paint, longest UI stall while it fills,
// each with its target. Release build: `cmake --preset bench && cmake --build --preset bench
// --target vault_home_bench`.
// The vault home's item list over a generated server vault, measured on the UI thread with the
// list shown (offscreen) as the app shows it: the first search keystroke after the load and the
// later ones, each until the filtered list is painted, the first paint of the list after the
// vault state is loaded, the longest UI stall of each step (the list's first paint, the
// background fill, the search, the lock), and the peak resident memory from the load until
// the search is done and the reply is in the cache. Every figure is printed with its target and
// the machine's load beside it.
//
//   vault_home_bench [--items=10000,50000] [--runs=3]
//
// The server runs in a process of its own (sync_server.h), with the generated vault, so the
// memory figure holds what the client keeps. The clock for the paint and the stalls starts once
// the list is published (the reply has been read by then): the figures hold the client's own
// work after the download.
#include "machine_load.h"
#include "platform/memory_release.h"
#include "process_memory.h"
#include "sync_server.h"
#include "tests/vault_ui/vault_home_fixture.h"
#include "ui_stall_meter.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <sys/wait.h>
#include <vector>

using namespace kelvory;

namespace {

// vault_sync_bench's client before the unlock: a process with the session's libraries and no
// widgets (19.4 MiB, the same before and after the round that set the memory goal).
constexpr double kHeadlessClientMiB = 19.4;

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
    double beforeLoadMiB = 0;
    double shownPeakMiB = 0; // until the list is painted with every item decrypted
    double peakMiB = 0;      // until the search is done and the reply is in the cache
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

Run measure(const bench::ServerProcess& server) {
    Run r;
    test::VaultHomeWorld world(QByteArray(), SecureBytes::fromByteArray(server.masterKey),
                               std::make_shared<SystemClock>());
    world.syncServer = QStringLiteral("http://127.0.0.1:%1").arg(server.port);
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
    (void)test::await(world.database->pendingWriteCount(), 60000); // the database file is open
    settle();
    r.beforeLoadMiB = statusMiB("VmRSS:");
    resetPeakRss();
    auto load = world.vault->loadVault();
    while (watch.firstPaintMs < 0 || !load.isReady()) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    r.loadStallMs = stalls.stop();
    r.firstPaintMs = watch.firstPaintMs;
    stalls.start();
    test::await(world.vault->whenDecrypted(), 600000);
    r.shownPeakMiB = statusMiB("VmHWM:");
    untilWorkersIdle();
    r.fillStallMs = stalls.stop();
    // The reply's encrypted copy is written once the list is shown; the keystrokes come after
    // it, and the peak holds it.
    bench::untilCacheWritten(*world.database);
    settle();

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
    r.peakMiB = statusMiB("VmHWM:");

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
    // Read before the application exists: the servers are forked before any thread is.
    std::vector<int> sizes;
    int runs = 3;
    QString itemsText = QStringLiteral("10000,50000");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--items="))) {
            itemsText = arg.mid(8);
        } else if (arg.startsWith(QStringLiteral("--runs="))) {
            runs = std::max(1, arg.mid(7).toInt());
        }
    }
    for (const QString& n : itemsText.split(u',')) {
        sizes.push_back(n.toInt());
    }
    std::vector<bench::ServerProcess> servers;
    for (const int items : sizes) {
        servers.push_back(bench::startServer(items, {}, {}));
    }
    QApplication app(argc, argv);
    // As the app's start does: the memory a lock frees goes back to the system.
    keepFreedMemoryReturnable();
    Theme::instance().apply(app, Brightness::dark);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        const int items = sizes[s];
        std::vector<Run> all;
        for (int i = 0; i < runs; ++i) {
            all.push_back(measure(servers[s]));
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
        // The goal is the headless client's (vault_sync_bench): the widgets, fonts and the
        // platform plugin that this process holds before any vault are no part of it, so the
        // load's share is judged against the goal less that client's memory before the unlock.
        const double shareTarget = (small ? 64 : 250) - kHeadlessClientMiB;
        std::printf("  %-48s %9.1f MiB\n", "resident memory before the load", median(&Run::beforeLoadMiB));
        const auto share = [&](const char* figure, double Run::*peak) {
            std::vector<double> peaks, shares;
            for (const Run& r : all) {
                peaks.push_back(r.*peak);
                shares.push_back(r.*peak - r.beforeLoadMiB);
            }
            std::sort(peaks.begin(), peaks.end());
            std::sort(shares.begin(), shares.end());
            std::printf("  %-48s %9.1f MiB  target <= %.1f MiB  %s\n", figure, shares.back(), shareTarget,
                        verdict(shares.back() <= shareTarget));
            std::printf("    min / median / max: %.1f / %.1f / %.1f MiB (peak resident %.1f / %.1f / %.1f)\n",
                        shares.front(), shares[shares.size() / 2], shares.back(), peaks.front(),
                        peaks[peaks.size() / 2], peaks.back());
        };
        share("the load's peak over it, list shown", &Run::shownPeakMiB);
        share("  the same, until searched and cached", &Run::peakMiB);
        std::fflush(stdout);
    }
    for (const bench::ServerProcess& server : servers) {
        ::kill(server.pid, SIGKILL);
        ::waitpid(server.pid, nullptr, 0);
    }
    return 0;
}
