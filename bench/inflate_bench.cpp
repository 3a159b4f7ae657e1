// Inflating a KDBX payload of 512 KiB of random bytes, once with its gzip trailer as written and
// once with a trailer that claims 4 GiB (which the length check then refuses). The figure is the
// memory each inflation took at its peak above what the process held before: both should stay
// near the real size, since the buffer grows with what inflates and nothing is sized from the
// trailer. Run by hand from a Release build (the bench preset); under the sanitizers the figure
// is the live heap as their hooks count it.
#include "exchange/kdbx/kdbx_reader.h"
#include "platform/inflate.h"

#include "tests/support/peak_memory.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <zlib.h>

using namespace kelvory;

namespace {

QByteArray gzipped(const QByteArray& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray payload(bool lyingTrailer) {
    QByteArray plain(512 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(plain.data()), plain.size() / 4);
    QByteArray packed = gzipped(plain);
    if (lyingTrailer) {
        packed.replace(packed.size() - 4, 4, QByteArray(4, '\xff'));
    }
    return packed;
}

void inflatePayload(benchmark::State& state, bool lyingTrailer) {
    const QByteArray packed = payload(lyingTrailer);
    const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(packed.constData()),
                                              std::size_t(packed.size()));
    qint64 peak = 0;
    for (auto _ : state) {
        const test::PeakMemory memory;
        benchmark::DoNotOptimize(inflateData(input, DeflateWrapping::gzip, kdbx::KdbxLimits::maxPayloadSize));
        peak = std::max(peak, memory.growthBytes());
    }
    state.counters["peak_MiB"] = double(peak) / (1024.0 * 1024.0);
}

void BM_InflateHonestTrailer(benchmark::State& state) {
    inflatePayload(state, false);
}
BENCHMARK(BM_InflateHonestTrailer)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InflateTrailerClaiming4GiB(benchmark::State& state) {
    inflatePayload(state, true);
}
BENCHMARK(BM_InflateTrailerClaiming4GiB)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
