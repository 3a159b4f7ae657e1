// Opening a KDBX 4 file of 10,000 entries that keepassxc-cli wrote (imported, then edited so
// it saves as 4.1): our reader's time beyond its key derivation beside `keepassxc-cli ls -R`
// on the same file. The peer's key derivation is taken as ours on the same parameters (both
// are AES-KDF on the same rounds), and its process start is measured apart, so its own work
// beyond the derivation is its wall time less both. Target: ours at most a quarter of the
// peer's time beyond its derivation.
#include "exchange/kdbx/kdbx_reader.h"

#include "tests/support/peer_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace kelvory;
using namespace kelvory::kdbx;

namespace {

const QString kPassword = QStringLiteral("bench password");

struct BenchFile {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
};

BenchFile& benchFile() {
    static BenchFile file = [] {
        BenchFile f;
        f.path = f.dir.filePath(QStringLiteral("large.kdbx"));
        test::runPeer(
            QStringLiteral("kdbx_peer.py"), {QStringLiteral("make-keepassxc-large")},
            {{"path", f.path.toStdString()}, {"password", kPassword.toStdString()}, {"count", 10000}});
        QFile in(f.path);
        if (in.open(QIODevice::ReadOnly)) {
            f.bytes = in.readAll();
        }
        return f;
    }();
    return file;
}

SecureBytes password() {
    return SecureBytes::fromByteArray(kPassword.toUtf8());
}

double runPeerMs(const QStringList& args, bool sendPassword) {
    QProcess peer;
    QElapsedTimer timer;
    timer.start();
    peer.start(QStringLiteral("keepassxc-cli"), args);
    peer.waitForStarted();
    if (sendPassword) {
        peer.write(kPassword.toUtf8() + "\n");
    }
    peer.closeWriteChannel();
    peer.waitForFinished(120000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (peer.exitCode() != 0) {
        std::fprintf(stderr, "keepassxc-cli failed: %s\n", peer.readAllStandardError().constData());
    }
    return ms;
}

double g_oursKdfMs = 0;
double g_oursRestMs = 0;
double g_peerWallMs = 0;
double g_peerStartMs = 0;

void BM_OursKeyDerivation(benchmark::State& state) {
    const KdbxHeader header = readKdbxHeader(benchFile().bytes);
    const SecureBytes composite = kdbxCompositeKey(password());
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        SecureBytes key = deriveKdbxKey(header, composite);
        g_oursKdfMs = double(t.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(key);
    }
    state.counters["aes_rounds"] = double(header.aesRounds);
    state.counters["argon2_iterations"] = double(header.argon2Iterations);
}
BENCHMARK(BM_OursKeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Header, key check, block MACs, decryption, decompression, inner stream and XML: everything
// after the derivation, on the calling thread.
void BM_OursBeyondKeyDerivation(benchmark::State& state) {
    const QByteArray& bytes = benchFile().bytes;
    const KdbxHeader header = readKdbxHeader(bytes);
    const SecureBytes key = deriveKdbxKey(header, kdbxCompositeKey(password()));
    qsizetype entries = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const KdbxDatabase db = decryptKdbx(bytes, readKdbxHeader(bytes), key);
        g_oursRestMs = double(t.nsecsElapsed()) / 1e6;
        entries = db.root.allEntries().size();
        benchmark::DoNotOptimize(db);
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_OursBeyondKeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_PeerListRecursive(benchmark::State& state) {
    const QString path = benchFile().path;
    for (auto _ : state) {
        g_peerWallMs =
            runPeerMs({QStringLiteral("ls"), QStringLiteral("-R"), QStringLiteral("-q"), path}, true);
    }
}
BENCHMARK(BM_PeerListRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PeerProcessStart(benchmark::State& state) {
    for (auto _ : state) {
        g_peerStartMs = runPeerMs({QStringLiteral("--version")}, false);
    }
}
BENCHMARK(BM_PeerProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double peerBeyond = g_peerWallMs - g_oursKdfMs - g_peerStartMs;
    std::printf("\nkdbx open, 10,000 entries (%lld bytes):\n",
                static_cast<long long>(benchFile().bytes.size()));
    std::printf("  ours beyond key derivation: %.1f ms (key derivation %.1f ms)\n", g_oursRestMs,
                g_oursKdfMs);
    std::printf("  keepassxc-cli ls -R: %.1f ms wall, less derivation and process start (%.1f ms): %.1f ms\n",
                g_peerWallMs, g_peerStartMs, peerBeyond);
    std::printf("  ratio ours / peer beyond derivation: %.3f (target <= 0.25)\n",
                peerBeyond > 0 ? g_oursRestMs / peerBeyond : 0.0);
    return 0;
}
