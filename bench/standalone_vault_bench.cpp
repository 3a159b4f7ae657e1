// A standalone vault of 10,000 and of 50,000 items. First the figures with their targets, each
// printed beside the machine's load: unlock to the first page beyond the key derivation, a
// keystroke while the search index still fills (with the longest UI-thread stall until it is
// whole), then three opens of the vault, each until the first search once the index is whole
// (every row read): that keystroke, the peak resident memory of the open and the search, and
// the longest stall of the lock that follows, min / median / max over the three. Then, on the
// 10,000 items: the key derivation, the filter as a keystroke runs it, and runs of consecutive
// saves, whose time per save must stay flat as the run grows (the complexity report should read
// O(N)).
// On a disk, a save is dominated by SQLite's synced commit; run with TMPDIR=/dev/shm to see
// the app's own work (under 1 ms per save there, linear with RMS under 10 %).
//   standalone_vault_bench [--items=10000,50000] [--runs=3] [--figures-only]
//   standalone_vault_bench_unwiped --items=10000 --exit-at=searched|locked   (for heaptrack: the
//       process ends once the first search has run, or after the lock that follows, holding
//       what it held then; both print where the resident memory lies)
#include "bench/bench_options.h"
#include "bench/machine_load.h"
#include "bench/process_memory.h"
#include "bench/ui_stall_meter.h"
#include "core/item_json.h"
#include "platform/memory_release.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"

#include "platform/app_paths.h"
#include "platform/clock_providers.h"

#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace kelvory;
using test::await;

namespace {

const QString kPassword = QStringLiteral("bench master password");

VaultItem makeItem(int i) {
    VaultItem item = VaultItem::createNew(i % 4 == 0 ? CipherType::secureNote : CipherType::login,
                                          DateTime::utcFromFields(2026, 1, 1));
    item.id = newStandaloneItemId();
    item.name = QStringLiteral("Item %1 account").arg(i);
    item.notes = QStringLiteral("notes of item %1 with some more words in them").arg(i);
    if (item.type == CipherType::login) {
        item.login = ItemLogin{
            QStringLiteral("user%1@example.org").arg(i), QStringLiteral("pw-%1-xyz").arg(i), std::nullopt,
            QStringList{QStringLiteral("https://site%1.example/login").arg(i)}, std::nullopt};
    }
    return item;
}

QString g_program;

// Writes a standalone vault of `count` items into the app's folders under `dir` (the rows in one
// transaction, encrypted under the vault's keys), and the secret store's values beside it.
int writeVault(const QString& dir, int count) {
    app_paths::setRootsForTesting(dir + QStringLiteral("/data"), dir + QStringLiteral("/tmp"));
    auto store = std::make_shared<test::MemorySecretStore>();
    auto c = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store))});
    await(c->read(StandaloneUnlockNotifierProvider)->createStandaloneVault(kPassword));
    auto& keys = *c->read(StandaloneKeyStoreProvider);
    std::vector<SqlArgs> rows;
    for (int i = 0; i < count; ++i) {
        const VaultItem item = makeItem(i);
        rows.push_back({item.id, encryptStandaloneBlobNow(keys, QString::fromStdString(itemToJsonText(item))),
                        DateTime::fromMillisSinceEpoch(1700000000000LL + i, false).toIso8601(),
                        static_cast<std::int64_t>(cipherTypeLocalNumber(item.type)),
                        static_cast<std::int64_t>(0), QString()});
    }
    auto db = await(c->read(StandaloneVaultDbProvider)->openStandaloneDb());
    auto job = [rows = std::move(rows)](SqliteConnection& conn) {
        conn.transaction([&] {
            for (const auto& r : rows) {
                conn.execute(QStringLiteral("INSERT INTO items (id, enc_json, updated_at, type, favorite, "
                                            "name_lower, meta_ready) VALUES (?, ?, ?, ?, ?, ?, 1)"),
                             r);
            }
        });
    };
    await(db->run(std::move(job)), 600000);
    await(c->read(StandaloneVaultDbProvider)->closeStandaloneDb());
    QFile values(dir + QStringLiteral("/store"));
    if (!values.open(QIODevice::WriteOnly)) {
        return 1;
    }
    for (auto it = store->values.cbegin(); it != store->values.cend(); ++it) {
        values.write((it.key() + u'\t' + it.value() + u'\n').toUtf8());
    }
    return 0;
}

// One vault at a time: the app's folders are the process's own. The vault is written by a
// process of its own, so that what this one holds is only what opening it takes.
struct Vault {
    QTemporaryDir dir;
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    QString password = kPassword;
    int count;

    explicit Vault(int items) : count(items) {
        const int written = QProcess::execute(g_program, {QStringLiteral("--write-vault=") + dir.path(),
                                                          QStringLiteral("--items=%1").arg(count)});
        QFile values(dir.filePath(QStringLiteral("store")));
        if (written != 0 || !values.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "the vault was not written\n");
            std::exit(1);
        }
        for (const QByteArray& line : values.readAll().split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            if (tab > 0) {
                store->values.insert(QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)));
            }
        }
        app_paths::setRootsForTesting(dir.filePath(QStringLiteral("data")),
                                      dir.filePath(QStringLiteral("tmp")));
    }
    ~Vault() { app_paths::setRootsForTesting({}, {}); }
    std::unique_ptr<ProviderContainer> container() {
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store))});
    }
    // A container whose key store already holds the vault's keys (derived once), so that a
    // measurement can leave the derivation out.
    std::unique_ptr<ProviderContainer> containerWithKeys() {
        if (!derived.isUnlocked()) {
            await(deriveStandaloneKeys(derived, password, salt()));
        }
        auto c = container();
        c->read(StandaloneKeyStoreProvider)
            ->install(derived.encryptionKey()->clone(), derived.macKey()->clone());
        return c;
    }
    QString salt() const { return store->values.value(QStringLiteral("standalone_salt")); }

    StandaloneKeyStore derived;
};

// Lets the workers and queued events of a step finish.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// Runs the event loop until the search index is whole.
void untilIndexed(StandaloneVaultController& controller) {
    QElapsedTimer waited;
    waited.start();
    while (controller.loadedStandaloneState() && controller.loadedStandaloneState()->indexing &&
           waited.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A keystroke as the list runs it: the search set, then the list it shows worked out.
double keystrokeMs(StandaloneVaultController& controller, const QString& query, qsizetype* shown = nullptr) {
    QElapsedTimer t;
    t.start();
    await(controller.setStandaloneSearch(query));
    const qsizetype n = controller.loadedStandaloneState()->filteredStandaloneItems().size();
    const double ms = t.nsecsElapsed() / 1e6;
    if (shown) {
        *shown = n;
    }
    return ms;
}

void close(std::unique_ptr<ProviderContainer>& c) {
    c->read(StandaloneVaultControllerProvider)->lockStandaloneVault();
    settle();
    c.reset();
    settle();
}

struct Targets {
    double firstPageMs, firstKeystrokeMs, fillingKeystrokeMs, fillingStallMs, peakMiB;
};

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? Spread{} : Spread{v.front(), v[v.size() / 2], v.back()};
}

void line(const char* figure, double value, const char* unit, double target) {
    std::printf("  %-52s %9.1f %-3s  target <= %.0f %s  %s\n", figure, value, unit, target, unit,
                verdict(value <= target));
}

// A figure over several opens, judged by its worst.
void line(const char* figure, const Spread& s, const char* unit, double target) {
    std::printf("  %-52s %.1f / %.1f / %.1f %s (min / median / max)  target <= %.0f %s  %s\n", figure, s.min,
                s.median, s.max, unit, target, unit, verdict(s.max <= target));
}

template <typename F> double medianOf3(F run) {
    double v[3];
    for (double& x : v) {
        x = run();
    }
    std::sort(std::begin(v), std::end(v));
    return v[1];
}

int g_runs = 3;

// Where the resident memory lies, from /proc/self/smaps: the main heap, the other threads'
// arenas (glibc maps each in 64 MiB reservations), the threads' stacks (8 MiB each), the rest
// of what is anonymous, and files.
void printResidentByKind() {
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly)) {
        return;
    }
    double heap = 0, arenas = 0, stacks = 0, anonymous = 0, files = 0;
    int arenaCount = 0, stackCount = 0;
    double size = 0;
    QByteArray kind;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !line.startsWith("Rss")) {
            const QList<QByteArray> range = fields[0].split('-');
            size =
                static_cast<double>(range[1].toULongLong(nullptr, 16) - range[0].toULongLong(nullptr, 16)) /
                1048576.0;
            kind = fields.size() >= 6 ? fields[5] : QByteArray();
        } else if (line.startsWith("Rss:")) {
            const double mib = fields.value(1).toDouble() / 1024.0;
            if (kind == "[heap]") {
                heap += mib;
            } else if (!kind.isEmpty()) {
                files += mib;
            } else if (mib > 0 && size > 7.9 && size < 8.1) {
                stacks += mib;
                ++stackCount;
            } else if (mib > 0 && size <= 64.0 && size > 0.5) {
                arenas += mib;
                ++arenaCount;
            } else {
                anonymous += mib;
            }
        }
    }
    std::printf(
        "resident: main heap %.1f, %d arenas %.1f, %d stacks %.1f, other anonymous %.1f, files %.1f MiB\n",
        heap, arenaCount, arenas, stackCount, stacks, anonymous, files);
}

// For a heap profile: one open until the first search, and the process ends there (or after the
// lock that follows).
void heldAtFirstSearch(int count) {
    auto v = std::make_unique<Vault>(count);
    auto c = v->containerWithKeys();
    settle();
    printResidentByKind();
    resetPeakRss();
    auto& controller = *c->read(StandaloneVaultControllerProvider);
    await(controller.loadStandaloneVault());
    untilIndexed(controller);
    qsizetype found = 0;
    const double ms = keystrokeMs(controller, QStringLiteral("site4"), &found);
    settle();
    std::printf("first search %.1f ms, %lld rows found, peak %.1f MiB, resident %.1f MiB\n", ms,
                static_cast<long long>(found), statusMiB("VmHWM:"), statusMiB("VmRSS:"));
    printResidentByKind();
    exitHereIf("searched");
    close(c);
    for (int i = 0; i < 10; ++i) {
        settle(); // the pool's threads end once it is idle after the lock
    }
    std::printf("after the lock: resident %.1f MiB\n", statusMiB("VmRSS:"));
    printResidentByKind();
    exitHereIf("locked");
}

void figures(int count, const Targets& targets) {
    std::printf("\nstandalone vault of %d items\n", count);
    auto v = std::make_unique<Vault>(count);
    (void)v->containerWithKeys(); // the keys derived once, outside every figure
    settle();

    // Opens of the vault until the first search once the index is whole: that keystroke, the
    // peak memory of the open and the search, the stall of the lock, and what stays after it.
    // The first open is the process's first, the others each follow a lock of the one before.
    const double before = statusMiB("VmRSS:");
    std::vector<double> firsts, peaks, open, lockStalls, afterLock;
    qsizetype found = 0;
    for (int run = 0; run < g_runs; ++run) {
        resetPeakRss();
        auto c = v->containerWithKeys();
        auto& controller = *c->read(StandaloneVaultControllerProvider);
        await(controller.loadStandaloneVault());
        untilIndexed(controller);
        firsts.push_back(keystrokeMs(controller, QStringLiteral("site4"), &found));
        peaks.push_back(statusMiB("VmHWM:"));
        settle();
        open.push_back(statusMiB("VmRSS:"));
        UiStallMeter meter;
        meter.start();
        controller.lockStandaloneVault();
        settle();
        lockStalls.push_back(meter.stop());
        close(c);
        afterLock.push_back(statusMiB("VmRSS:"));
    }

    // Unlock minus the derivation: open the file, read folders and counts, decrypt the first page.
    const double firstPage = medianOf3([&] {
        auto c = v->containerWithKeys();
        QElapsedTimer t;
        t.start();
        await(c->read(StandaloneVaultControllerProvider)->loadStandaloneVault());
        const double ms = t.nsecsElapsed() / 1e6;
        close(c);
        return ms;
    });

    // A keystroke straight after the first page, while the index fills, and the longest stall
    // of the UI thread from the unlock until the index is whole.
    double filling = 0;
    double fillingStall = 0;
    double indexedAfter = 0;
    double fillingStallAt = 0;
    qsizetype foundWhileFilling = 0;
    {
        auto c = v->containerWithKeys();
        auto& controller = *c->read(StandaloneVaultControllerProvider);
        UiStallMeter meter;
        meter.start();
        await(controller.loadStandaloneVault());
        filling = keystrokeMs(controller, QStringLiteral("site4"), &foundWhileFilling);
        untilIndexed(controller);
        indexedAfter = meter.elapsedMs();
        fillingStall = meter.stop();
        fillingStallAt = meter.longestBeganMs();
        close(c);
    }

    line("unlock -> first page, beyond the key derivation", firstPage, "ms", targets.firstPageMs);
    line("keystroke while the index fills", filling, "ms", targets.fillingKeystrokeMs);
    line("longest UI-thread stall, unlock until indexed", fillingStall, "ms", targets.fillingStallMs);
    line("first keystroke after unlock, index whole", spreadOf(firsts), "ms", targets.firstKeystrokeMs);
    line("peak resident memory, unlock and first search", spreadOf(peaks), "MiB", targets.peakMiB);
    line("longest UI-thread stall of the lock", spreadOf(lockStalls), "ms", targets.fillingStallMs);
    const Spread held = spreadOf(open);
    const Spread after = spreadOf(afterLock);
    std::printf(
        "  (resident before the first open %.1f MiB; open, 0.1 s after the search %.1f / %.1f / %.1f MiB; "
        "after each lock %.1f / %.1f / %.1f MiB)\n",
        before, held.min, held.median, held.max, after.min, after.median, after.max);
    std::printf(
        "  (index whole %.0f ms after the unlock began, the longest stall %.0f ms after it; found %lld "
        "rows while filling, %lld once whole)\n",
        indexedAfter, fillingStallAt, static_cast<long long>(foundWhileFilling),
        static_cast<long long>(found));
    v.reset();
    settle();
}

constexpr int kItems = 10000;

Vault& vault() {
    static Vault v(kItems);
    return v;
}

void BM_KeyDerivation(benchmark::State& state) {
    const QString salt = vault().salt();
    for (auto _ : state) {
        StandaloneKeyStore keys;
        await(deriveStandaloneKeys(keys, vault().password, salt));
    }
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter of each keystroke over the whole index: the query changes every time, so every
// pass searches anew instead of handing back the list a state kept.
void BM_FilterAllItems(benchmark::State& state) {
    auto c = vault().containerWithKeys();
    auto& controller = *c->read(StandaloneVaultControllerProvider);
    await(controller.loadStandaloneVault());
    untilIndexed(controller);
    const QString queries[] = {QStringLiteral("site4"), QStringLiteral("site42"), QStringLiteral("account"),
                               QStringLiteral("zzz")};
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        await(controller.setStandaloneSearch(queries[i++ % std::size(queries)]));
        state.ResumeTiming();
        benchmark::DoNotOptimize(controller.loadedStandaloneState()->filteredStandaloneItems());
    }
    close(c);
}
BENCHMARK(BM_FilterAllItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// N consecutive saves (new items and edits alternating) into the loaded vault of 10,000 items
// (and the new items of earlier runs), with the search index whole.
void BM_ConsecutiveSaves(benchmark::State& state) {
    const int saves = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto c = vault().container();
        await(c->read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(vault().password));
        auto& controller = *c->read(StandaloneVaultControllerProvider);
        await(controller.loadAllItems());
        untilIndexed(controller);
        state.ResumeTiming();
        for (int i = 0; i < saves; ++i) {
            if (i % 2 == 0) {
                VaultItem item = makeItem(kItems + i);
                item.id.clear();
                await(controller.saveStandaloneItem(item));
            } else {
                VaultItem edited = *controller.loadedStandaloneState()->items[i];
                edited.name += QStringLiteral(" edited");
                await(controller.saveStandaloneItem(edited));
            }
        }
        state.PauseTiming();
        close(c);
        state.ResumeTiming();
    }
    state.SetComplexityN(saves);
}
BENCHMARK(BM_ConsecutiveSaves)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char** argv) {
    benchExitPoint() = benchOption(argc, argv, "exit-at");
    const QString runs = benchOption(argc, argv, "runs");
    g_runs = std::max(1, runs.isEmpty() ? 3 : runs.toInt());
    const QString itemsText = benchOption(argc, argv, "items");
    const bool figuresOnly = benchFlag(argc, argv, "figures-only");
    QCoreApplication app(argc, argv);
    // As the program's entry point does: what a large vault's load frees goes back to the system.
    kelvory::keepFreedMemoryReturnable();
    g_program = QCoreApplication::applicationFilePath();
    if (const QString dir = benchOption(argc, argv, "write-vault"); !dir.isEmpty()) {
        return writeVault(dir, itemsText.toInt());
    }
    if (!benchExitPoint().isEmpty()) {
        heldAtFirstSearch(itemsText.isEmpty() ? kItems : itemsText.split(u',').first().toInt());
        return 0;
    }
    // Google Benchmark refuses options it does not know.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!QByteArray(argv[i]).startsWith("--items=") && !QByteArray(argv[i]).startsWith("--runs=") &&
            QByteArray(argv[i]) != "--figures-only") {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    printMachineLoad();
    for (const QString& n : (itemsText.isEmpty() ? QStringLiteral("10000,50000") : itemsText).split(u',')) {
        const int count = n.toInt();
        figures(count, count <= kItems ? Targets{150, 8, 16, 50, 64} : Targets{400, 40, 50, 50, 250});
    }
    printMachineLoad();
    if (figuresOnly) {
        return 0;
    }
    vault(); // build the 10,000-item vault before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
