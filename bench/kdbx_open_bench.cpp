// Opening a KDBX 4 file of 10,000 entries (20 groups, notes, URLs, a TOTP on every tenth) that
// keepassxc-cli wrote: it imports an XML of them and one more, then removes that one for good
// (to the recycle bin, then from there), which rewrites the file in its own KDBX 4 form. Our
// reader's time beyond its key derivation is set beside `keepassxc-cli ls -R` on the same
// file. The peer's own work beyond its derivation and its start is its wall time on the large
// file less its wall time on an empty file with the same key derivation (the large file with
// every group removed by keepassxc-cli itself, which keeps the derivation's parameters).
// Target: ours at most a quarter of the peer's.
//
// Run at normal priority from a Release build (the bench preset); the peer's runs alternate
// between the two files so that a change of the machine's load hits both alike, and every
// figure is the fastest of its runs.
#include "exchange/kdbx/kdbx_reader.h"

#include "machine_load.h"
#include "tests/support/peer_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kelvory;
using namespace kelvory::kdbx;

namespace {

constexpr int kEntries = 10000;
const QString kPassword = QStringLiteral("bench password");

[[noreturn]] void die(const char* what, const QByteArray& detail = {}) {
    std::fprintf(stderr, "kdbx_open_bench: %s %s\n", what, detail.constData());
    std::exit(1);
}

QByteArray readAll(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        die("cannot read", path.toUtf8());
    }
    return in.readAll();
}

struct PeerRun {
    double ms = 0;
    QByteArray output;
};

PeerRun runPeerCli(const QStringList& args, bool sendPassword) {
    QProcess peer;
    QElapsedTimer timer;
    timer.start();
    peer.start(QStringLiteral("keepassxc-cli"), args);
    if (!peer.waitForStarted()) {
        die("keepassxc-cli did not start");
    }
    if (sendPassword) {
        peer.write(kPassword.toUtf8() + "\n");
    }
    peer.closeWriteChannel();
    PeerRun run;
    while (peer.state() != QProcess::NotRunning) {
        peer.waitForReadyRead(-1);
        run.output += peer.readAllStandardOutput();
    }
    run.output += peer.readAllStandardOutput();
    run.ms = double(timer.nsecsElapsed()) / 1e6;
    if (peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0) {
        die("keepassxc-cli failed:", peer.readAllStandardError());
    }
    return run;
}

struct BenchFiles {
    QTemporaryDir dir;
    QString large;
    QString empty;
    QByteArray largeBytes;
    KdbxHeader header;
};

// The large file from the peer script (its extra entry, already recycled, removed), and the
// empty one made from a copy of it by
// keepassxc-cli: each group moved to its recycle bin, then the recycle bin removed.
BenchFiles& benchFiles() {
    static BenchFiles files = [] {
        BenchFiles f;
        f.large = f.dir.filePath(QStringLiteral("large.kdbx"));
        f.empty = f.dir.filePath(QStringLiteral("empty.kdbx"));
        test::runPeer(
            QStringLiteral("kdbx_peer.py"), {QStringLiteral("make-keepassxc-large")},
            {{"path", f.large.toStdString()}, {"password", kPassword.toStdString()}, {"count", kEntries}});
        runPeerCli(
            {QStringLiteral("rm"), QStringLiteral("-q"), f.large, QStringLiteral("Recycle Bin/Doomed")},
            true);
        if (!QFile::copy(f.large, f.empty)) {
            die("cannot copy the large file");
        }
        for (int g = 0; g < 20; ++g) {
            runPeerCli(
                {QStringLiteral("rmdir"), QStringLiteral("-q"), f.empty, QStringLiteral("Group %1").arg(g)},
                true);
        }
        runPeerCli({QStringLiteral("rmdir"), QStringLiteral("-q"), f.empty, QStringLiteral("Recycle Bin")},
                   true);
        f.largeBytes = readAll(f.large);
        f.header = readKdbxHeader(f.largeBytes);
        const KdbxHeader emptyHeader = readKdbxHeader(readAll(f.empty));
        if (f.header.major() != 4 || emptyHeader.kdf != f.header.kdf ||
            emptyHeader.aesRounds != f.header.aesRounds ||
            emptyHeader.argon2Iterations != f.header.argon2Iterations ||
            emptyHeader.argon2Memory != f.header.argon2Memory) {
            die("the two files do not share one KDBX 4 key derivation");
        }
        const KdbxDatabase emptyDb =
            openKdbx(readAll(f.empty), SecureBytes::fromByteArray(kPassword.toUtf8()));
        if (!emptyDb.root.allEntries().isEmpty()) {
            die("the empty file still holds entries");
        }
        return f;
    }();
    return files;
}

SecureBytes password() {
    return SecureBytes::fromByteArray(kPassword.toUtf8());
}

std::vector<double> g_oursKdf, g_oursRest, g_peerLarge, g_peerEmpty, g_peerStart;
qsizetype g_oursEntries = 0;
int g_peerEntries = 0;

double fastest(const std::vector<double>& runs) {
    return runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end());
}

double median(std::vector<double> runs) {
    if (runs.empty()) {
        return 0;
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void BM_OursKeyDerivation(benchmark::State& state) {
    const KdbxHeader& header = benchFiles().header;
    const SecureBytes composite = kdbxCompositeKey(password());
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        SecureBytes key = deriveKdbxKey(header, composite);
        g_oursKdf.push_back(double(t.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(key);
    }
    state.counters["aes_rounds"] = double(header.aesRounds);
    state.counters["argon2_iterations"] = double(header.argon2Iterations);
}
BENCHMARK(BM_OursKeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The file read, header, key check, block MACs, decryption, decompression, inner stream, XML
// and the entries listed: everything of an open but the derivation, on the calling thread.
void BM_OursBeyondKeyDerivation(benchmark::State& state) {
    const BenchFiles& files = benchFiles();
    const SecureBytes key = deriveKdbxKey(files.header, kdbxCompositeKey(password()));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QByteArray bytes = readAll(files.large);
        const KdbxDatabase db = decryptKdbx(bytes, readKdbxHeader(bytes), key);
        const QList<KdbxEntry> entries = db.root.allEntries();
        g_oursRest.push_back(double(t.nsecsElapsed()) / 1e6);
        g_oursEntries = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(g_oursEntries);
}
BENCHMARK(BM_OursBeyondKeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Each iteration lists the empty file, then the large one.
void BM_PeerListRecursive(benchmark::State& state) {
    const BenchFiles& files = benchFiles();
    const auto list = [](const QString& path) {
        return runPeerCli({QStringLiteral("ls"), QStringLiteral("-R"), QStringLiteral("-q"), path}, true);
    };
    for (auto _ : state) {
        g_peerEmpty.push_back(list(files.empty).ms);
        const PeerRun large = list(files.large);
        g_peerLarge.push_back(large.ms);
        // An entry's line is indented and, unlike a group's, has no "/" at its end; an empty
        // group shows "[empty]".
        g_peerEntries = 0;
        for (const QByteArray& line : large.output.split('\n')) {
            const QByteArray text = line.trimmed();
            if (line.startsWith("  ") && !text.isEmpty() && !text.endsWith('/') && text != "[empty]") {
                ++g_peerEntries;
            }
        }
    }
    state.counters["entries"] = double(g_peerEntries);
}
BENCHMARK(BM_PeerListRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

void BM_PeerProcessStart(benchmark::State& state) {
    for (auto _ : state) {
        g_peerStart.push_back(runPeerCli({QStringLiteral("--version")}, false).ms);
    }
}
BENCHMARK(BM_PeerProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    printMachineLoad();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_oursRest.empty() || g_peerLarge.empty()) {
        return 0; // a filter left the comparison out
    }
    const BenchFiles& files = benchFiles();
    const double ours = fastest(g_oursRest);
    const double peerLarge = fastest(g_peerLarge);
    const double peerEmpty = fastest(g_peerEmpty);
    const double peerBeyond = peerLarge - peerEmpty;
    const double target = peerBeyond / 4;
    std::printf("\n");
    printMachineLoad();
    std::printf("Opening a KeePass file: %d entries, KDBX %d.%d, %s, %lld bytes "
                "(fastest of each side's runs, median in brackets)\n",
                int(g_oursEntries), files.header.major(), int(files.header.version & 0xffff),
                files.header.kdf == KdbxKdf::aes ? "AES-KDF" : "Argon2",
                static_cast<long long>(files.largeBytes.size()));
    std::printf("  entries read: ours %lld, keepassxc-cli %d   target: %d each\n",
                static_cast<long long>(g_oursEntries), g_peerEntries, kEntries);
    std::printf("  ours, key derivation (%llu rounds): %.1f ms (%.1f)   target: none, measured apart\n",
                static_cast<unsigned long long>(files.header.aesRounds), fastest(g_oursKdf),
                median(g_oursKdf));
    std::printf("  keepassxc-cli ls -R, large file: %.1f ms (%.1f) wall\n", peerLarge, median(g_peerLarge));
    std::printf("  keepassxc-cli ls -R, empty file, same derivation: %.1f ms (%.1f) wall; its start "
                "alone (--version): %.1f ms\n",
                peerEmpty, median(g_peerEmpty), fastest(g_peerStart));
    std::printf("  keepassxc-cli beyond derivation and start: %.1f ms\n", peerBeyond);
    std::printf(
        "  ours beyond key derivation: %.1f ms (%.1f)   target: <= %.1f ms (a quarter of the peer's)\n", ours,
        median(g_oursRest), target);
    std::printf("  ratio ours / peer beyond derivation: %.3f   target: <= 0.250   %s\n",
                peerBeyond > 0 ? ours / peerBeyond : 0.0, verdict(ours <= target));
    const double peerMedianBeyond = median(g_peerLarge) - median(g_peerEmpty);
    std::printf("  the same of the medians: %.3f   target: <= 0.250   %s\n",
                peerMedianBeyond > 0 ? median(g_oursRest) / peerMedianBeyond : 0.0,
                verdict(median(g_oursRest) <= peerMedianBeyond / 4));
    return 0;
}
