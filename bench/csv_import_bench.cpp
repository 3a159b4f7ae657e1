// A CSV file of 10,000 logins: parsing it on the worker, and importing it into an empty
// standalone vault through the import controller. Both report the longest stall of the UI
// thread's event loop ("max_stall_ms"), which must stay small however large the file is.
// On a disk an import is dominated by SQLite's synced commit per item; run with
// TMPDIR=/dev/shm to see the app's own work.
#include "exchange/csv/csv_import_controller.h"

#include "platform/app_paths.h"
#include "platform/crypto/secure_random.h"
#include "session/standalone/standalone_vault_controller.h"

#include "bench/ui_stall_meter.h"
#include "machine_load.h"
#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kelvory;
using test::await;

namespace {

QByteArray chromeFile(int rows) {
    QByteArray text = "name,url,username,password,note\n";
    for (int i = 0; i < rows; ++i) {
        text += QStringLiteral("Site %1,https://site%1.example/login,user%1@example.org,\"pw,%1\",\"note %1\n"
                               "second line\"\n")
                    .arg(i)
                    .toUtf8();
    }
    return text;
}

void BM_ParseInBackground(benchmark::State& state) {
    const QByteArray file = chromeFile(static_cast<int>(state.range(0)));
    double maxStall = 0;
    for (auto _ : state) {
        UiStallMeter meter;
        meter.start();
        const auto result = await(kCsvImportService.importCsvInBackground(file, {}));
        maxStall = std::max(maxStall, meter.stop());
        benchmark::DoNotOptimize(result);
    }
    state.counters["max_stall_ms"] = maxStall;
}
BENCHMARK(BM_ParseInBackground)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportIntoStandaloneVault(benchmark::State& state) {
    const QByteArray file = chromeFile(static_cast<int>(state.range(0)));
    double maxStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        app_paths::setRootsForTesting(dir.filePath(QStringLiteral("data")),
                                      dir.filePath(QStringLiteral("tmp")));
        auto store = std::make_shared<test::MemorySecretStore>();
        store->values.insert(QStringLiteral("vault_mode"), QStringLiteral("standalone"));
        ProviderContainer c(
            {ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store))});
        c.read(StandaloneKeyStoreProvider)->install(crypto::secureRandomKey(32), crypto::secureRandomKey(32));
        await(c.read(StandaloneVaultControllerProvider)->loadStandaloneVault());
        CsvImportController importer(c);
        await(importer.parsePickedFile({QStringLiteral("big.csv"), {}, file}));
        state.ResumeTiming();
        UiStallMeter meter;
        meter.start();
        await(importer.runCsvImport(), 3600000);
        maxStall = std::max(maxStall, meter.stop());
        const auto* done =
            importer.state().outcome ? std::get_if<CsvImportFinished>(&*importer.state().outcome) : nullptr;
        if (!done || done->imported != state.range(0)) {
            state.SkipWithError("not everything was imported");
        }
        state.PauseTiming();
        app_paths::setRootsForTesting({}, {});
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = maxStall;
}
BENCHMARK(BM_ImportIntoStandaloneVault)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    runBenchmarksBesideLoad(&argc, argv);
    return 0;
}
