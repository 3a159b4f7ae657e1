// Master-key derivation at production strength (PBKDF2 with 600,000 iterations, Argon2id
// with 64 MiB, 3 passes, 4 lanes): wall time, and the longest stall of the UI thread while
// it runs, measured as the largest gap between ticks of a 1 ms timer on the main thread.
#include "core/key_derivation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "machine_load.h"
#include "ui_stall_meter.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace kelvory;

namespace {

struct Run {
    double wallMs = 0;
    double maxStallMs = 0;
};

Run deriveWhileTicking(const PreloginResponse& params) {
    QEventLoop loop;
    UiStallMeter stalls;
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        const SecureBytes key = co_await deriveMasterKey(
            "user@example.org", params, SecureBytes::fromString("correct horse battery staple"));
        benchmark::DoNotOptimize(key.data());
        done = true;
        loop.quit();
    };
    stalls.start();
    auto task = body();
    if (!done) {
        loop.exec();
    }
    const double wall = stalls.elapsedMs();
    return {wall, stalls.stop()};
}

void runDerivation(benchmark::State& state, const PreloginResponse& params) {
    double maxStall = 0;
    for (auto _ : state) {
        const Run r = deriveWhileTicking(params);
        state.SetIterationTime(r.wallMs / 1000.0);
        maxStall = std::max(maxStall, r.maxStallMs);
    }
    state.counters["max_ui_stall_ms"] = maxStall;
}

void BM_Pbkdf2_600k(benchmark::State& state) {
    runDerivation(state, {.kdf = 0, .kdfIterations = 600000});
}
BENCHMARK(BM_Pbkdf2_600k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Argon2id_64MiB_t3_p4(benchmark::State& state) {
    runDerivation(state, {.kdf = 1, .kdfIterations = 3, .kdfMemory = 64, .kdfParallelism = 4});
}
BENCHMARK(BM_Argon2id_64MiB_t3_p4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    runBenchmarksBesideLoad(&argc, argv);
    return 0;
}
