// A standalone vault of 10,000 and of 50,000 items. First the figures with their targets, each
// printed beside the machine's load: unlock to the first page beyond the key derivation, a
// keystroke while the search index still fills (with the longest UI-thread stall until it is
// whole), the first keystroke once it is whole, the peak resident memory of an unlock and that
// search, and the longest stall of the lock that follows. Then, on the 10,000 items: the key
// derivation, the filter as a keystroke runs it, and runs of consecutive saves, whose time per
// save must stay flat as the run grows (the complexity report should read O(N)).
// On a disk, a save is dominated by SQLite's synced commit; run with TMPDIR=/dev/shm to see
// the app's own work (under 1 ms per save there, linear with RMS under 10 %).
#include "bench/machine_load.h"
#include "bench/process_memory.h"
#include "bench/ui_stall_meter.h"
#include "core/item_json.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"

#include "platform/app_paths.h"
#include "platform/clock_providers.h"

#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace kelvory;
using test::await;

namespace {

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

// One vault at a time: the app's folders are the process's own.
struct Vault {
    QTemporaryDir dir;
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    QString password = QStringLiteral("bench master password");
    int count;

    explicit Vault(int items) : count(items) {
        app_paths::setRootsForTesting(dir.filePath(QStringLiteral("data")),
                                      dir.filePath(QStringLiteral("tmp")));
        auto c = container();
        auto& unlocker = *c->read(StandaloneUnlockNotifierProvider);
        await(unlocker.createStandaloneVault(password));
        // The rows in one transaction, encrypted under the vault's keys.
        auto& keys = *c->read(StandaloneKeyStoreProvider);
        std::vector<SqlArgs> rows;
        for (int i = 0; i < count; ++i) {
            const VaultItem item = makeItem(i);
            rows.push_back({item.id,
                            encryptStandaloneBlobNow(keys, QString::fromStdString(itemToJsonText(item))),
                            DateTime::fromMillisSinceEpoch(1700000000000LL + i, false).toIso8601(),
                            static_cast<std::int64_t>(cipherTypeLocalNumber(item.type)),
                            static_cast<std::int64_t>(0), QString()});
        }
        auto db = await(c->read(StandaloneVaultDbProvider)->openStandaloneDb());
        auto job = [rows = std::move(rows)](SqliteConnection& conn) {
            conn.transaction([&] {
                for (const auto& r : rows) {
                    conn.execute(
                        QStringLiteral(
                            "INSERT INTO items (id, enc_json, updated_at, type, favorite, name_lower, "
                            "meta_ready) VALUES (?, ?, ?, ?, ?, ?, 1)"),
                        r);
                }
            });
        };
        await(db->run(std::move(job)), 600000);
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

void line(const char* figure, double value, const char* unit, double target) {
    std::printf("  %-52s %9.1f %-3s  target <= %.0f %s  %s\n", figure, value, unit, target, unit,
                verdict(value <= target));
}

template <typename F> double medianOf3(F run) {
    double v[3];
    for (double& x : v) {
        x = run();
    }
    std::sort(std::begin(v), std::end(v));
    return v[1];
}

void figures(int count, const Targets& targets) {
    std::printf("\nstandalone vault of %d items\n", count);
    auto v = std::make_unique<Vault>(count);
    (void)v->containerWithKeys(); // the keys derived once, outside every figure
    settle();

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

    // The first keystroke once the index is whole, and the peak memory of the unlock and that
    // search.
    double first = 0;
    double peak = 0;
    double lockStall = 0;
    qsizetype found = 0;
    {
        resetPeakRss();
        auto c = v->containerWithKeys();
        auto& controller = *c->read(StandaloneVaultControllerProvider);
        await(controller.loadStandaloneVault());
        untilIndexed(controller);
        first = keystrokeMs(controller, QStringLiteral("site4"), &found);
        peak = statusMiB("VmHWM:");
        UiStallMeter meter;
        meter.start();
        controller.lockStandaloneVault();
        settle();
        lockStall = meter.stop();
        close(c);
    }

    line("unlock -> first page, beyond the key derivation", firstPage, "ms", targets.firstPageMs);
    line("keystroke while the index fills", filling, "ms", targets.fillingKeystrokeMs);
    line("longest UI-thread stall, unlock until indexed", fillingStall, "ms", targets.fillingStallMs);
    line("first keystroke after unlock, index whole", first, "ms", targets.firstKeystrokeMs);
    line("peak resident memory, unlock and search", peak, "MiB", targets.peakMiB);
    line("longest UI-thread stall of the lock", lockStall, "ms", targets.fillingStallMs);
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
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    printMachineLoad();
    figures(10000, {150, 8, 16, 50, 80});
    figures(50000, {400, 40, 50, 50, 300});
    printMachineLoad();
    vault(); // build the 10,000-item vault before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
