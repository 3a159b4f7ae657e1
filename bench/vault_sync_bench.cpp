// A server vault synced from a fake server in its own process on loopback, measured as the
// client sees it: reply received → first list published, reply received → every item
// decrypted (beside the floor of the same run: the fastest parse of the same reply plus bare
// AES-256-CBC + HMAC-SHA256 over its encrypted strings on all cores), the longest stall of the
// UI thread (over the whole load, over the background fill alone, and over a reload of the
// same reply with the vault shown), the peak resident memory (until every item is decrypted,
// and until the reply's encrypted copy is in the cache), the memory after lock against the
// figure before the unlock, and a search keystroke. Every figure is printed with its target
// beside it, the time and memory figures of the loads also as min / median / max.
//
//   vault_sync_bench [--items=1000,10000,50000] [--runs=3]
//   vault_sync_bench --reply=FILE --master-key=BASE64 [--runs=3]
//   vault_sync_bench --items=10000 --write-reply=FILE   (writes a generated reply, prints its key)
//   vault_sync_bench --items=10000 --runs=1 --load-only [--exit-at=decrypted|cached]
//       the load, the cache write and the lock alone, for a heap profile of the load; with
//       --exit-at the process ends there, and what it still holds is what it held then
//
// "Reply received" is when the server had handed the reply's last byte to the kernel (read off
// the same monotonic clock in both processes): the client may still be reading what the socket
// holds, which counts against the client, never for it.
#include "bench_options.h"
#include "core/crypto.h"
#include "machine_load.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"
#include "platform/memory_release.h"
#include "process_memory.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "sync_server.h"
#include "tests/support/await.h"
#include "tests/support/generated_vault.h"
#include "tests/support/listed_holder.h"
#include "tests/support/memory_secret_store.h"
#include "ui_stall_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <simdjson.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace kelvory;
using bench::monotonicNs;
using bench::ServerProcess;
using bench::startServer;

namespace {

// ---------------------------------------------------------------------------------------
// Memory

// Lets the workers and queued events of a step finish.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// ---------------------------------------------------------------------------------------
// The floor: the fastest parse of the reply that reads every string, and the bare crypto
// over every encrypted string on all cores.

struct Floor {
    double parseMs = 0;
    double cryptoMs = 0;
    std::size_t encrypted = 0;
};

void collectStrings(simdjson::ondemand::value v, std::vector<std::string_view>& out) {
    switch (v.type()) {
    case simdjson::ondemand::json_type::object:
        for (auto field : v.get_object()) {
            collectStrings(field.value(), out);
        }
        break;
    case simdjson::ondemand::json_type::array:
        for (auto element : v.get_array()) {
            collectStrings(element.value(), out);
        }
        break;
    case simdjson::ondemand::json_type::string: {
        const std::string_view s = v.get_string();
        if (s.size() > 2 && s[0] >= '0' && s[0] <= '9' && s[1] == '.') {
            out.push_back(s);
        }
        break;
    }
    default:
        break;
    }
}

Floor measureFloor(const QByteArray& body, const WorkerKeySnapshot& keys) {
    Floor f;
    const simdjson::padded_string padded(body.constData(), static_cast<std::size_t>(body.size()));
    simdjson::ondemand::parser parser;
    std::vector<std::string> texts;
    f.parseMs = 1e9;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        std::vector<std::string_view> found;
        auto doc = parser.iterate(padded);
        for (auto field : doc.get_object()) {
            collectStrings(field.value(), found);
        }
        f.parseMs = std::min(f.parseMs, t.nsecsElapsed() / 1e6);
        texts.assign(found.begin(), found.end());
    }
    f.encrypted = texts.size();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::size_t> bytes{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k) {
        pool.emplace_back([&, k] {
            std::size_t mine = 0;
            for (std::size_t i = k; i < texts.size(); i += threads) {
                const QByteArray text = QByteArray::fromStdString(texts[i]);
                const QList<QByteArray> parts = text.mid(2).split('|');
                if (parts.size() != 3) {
                    continue;
                }
                const QByteArray iv = QByteArray::fromBase64(parts[0]);
                const QByteArray data = QByteArray::fromBase64(parts[1]);
                const QByteArray mac = QByteArray::fromBase64(parts[2]);
                const auto computed =
                    crypto::hmacSha256(keys.macKey.span(), {crypto::view(iv), crypto::view(data)});
                mine += crypto::constantTimeEquals(computed, crypto::view(mac)) ? 1 : 0;
                try {
                    mine += crypto::aes256CbcDecrypt(keys.encKey.span(), crypto::view(iv), crypto::view(data))
                                .size();
                } catch (const std::exception&) {
                    // Same work either way; a value under another key does not decrypt here.
                }
            }
            bytes += mine;
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    f.cryptoMs = t.nsecsElapsed() / 1e6;
    if (bytes.load() == 0 && !texts.empty()) {
        std::fprintf(stderr, "floor: nothing decrypted\n");
    }
    return f;
}

// ---------------------------------------------------------------------------------------
// One load

struct Run {
    double downloadMs = 0;
    double firstListMs = 0; // from the reply received
    double fullMs = 0;      // from the reply received
    double maxStallMs = 0;
    double stallBeganMs = 0;   // after the load began
    double maxFillStallMs = 0; // from the first list to the last item
    double reloadStallMs = 0;
    double lockStallMs = 0;
    double peakMiB = 0;          // until the reply's encrypted copy is in the cache
    double peakDecryptedMiB = 0; // until every item is decrypted
    double cacheWriteMs = 0;     // after all decrypted
    double beforeUnlockMiB = 0;
    double afterLockMiB = 0;
    double afterLogoutMiB = 0; // after a second load
    double searchMedianMs = 0;
    double searchMaxMs = 0;
    std::size_t items = 0;
    Floor floor;
};

HttpClientOptions clientOptions(const QString& base) {
    HttpClientOptions o;
    o.baseUrl = base;
    o.connectTimeoutMs = 5000;
    o.receiveTimeoutMs = 120000;
    return o;
}

// The resident size once it has settled: no fall of more than 0.5 MiB for 1.5 s (at most 20 s).
// The cache write of the reply may still be under way on a busy machine, and its buffers go
// when it ends.
double settledResidentMiB() {
    double now = statusMiB("VmRSS:");
    QElapsedTimer settling;
    settling.start();
    for (int still = 0; still < 15 && settling.elapsed() < 20000;) {
        const double last = now;
        settle();
        now = statusMiB("VmRSS:");
        still = last - now > 0.5 ? 0 : still + 1;
    }
    return now;
}

// loadOnly: the load and the lock alone (no keystrokes, reload, download or floor), so that a
// heap profile's peak is the load's.
Run loadOnce(const ServerProcess& server, bool withFloor, bool loadOnly) {
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port);
    Run r;
    {
        QTemporaryDir dir;
        auto store = std::make_shared<test::MemorySecretStore>();
        store->values.insert(QStringLiteral("access_token"), QStringLiteral("token"));
        auto storage = std::make_shared<SecureStorage>(store);
        auto crypto = std::make_shared<Crypto>();
        auto clock = std::make_shared<SystemClock>();
        auto database =
            std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock,
                                            dir.filePath(QStringLiteral("vault_cache.db")));
        auto repo = std::make_shared<VaultRepo>(
            test::holdersList(), storage, crypto, database,
            [base] { return std::make_unique<HttpClient>(clientOptions(base)); }, clock);
        auto notifier = std::make_shared<VaultNotifier>(
            test::holdersList(), repo, database, std::make_shared<VaultProfilesNotifier>(storage),
            std::make_shared<PlatformCredentialHooks>(),
            PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                     std::make_shared<PlatformCredentialCache>()},
            crypto, nullptr, clock);
        (void)test::await(database->pendingWriteCount(), 60000); // the database file is open
        settle();
        malloc_trim(0);
        r.beforeUnlockMiB = statusMiB("VmRSS:");
        crypto->setMasterKey(SecureBytes(reinterpret_cast<const std::uint8_t*>(server.masterKey.constData()),
                                         static_cast<std::size_t>(server.masterKey.size())));

        const long long sentBefore = server.clock->syncSentNs.load();
        UiStallMeter stalls;
        resetPeakRss();
        stalls.start();
        test::await(notifier->loadVault(), 600000);
        const long long firstListNs = monotonicNs();
        // The background fill apart: the download's stalls come before the first list.
        UiStallMeter fillStalls;
        fillStalls.start();
        test::await(notifier->whenDecrypted(), 600000);
        const long long fullNs = monotonicNs();
        const long long replyNs = server.clock->syncSentNs.load();
        if (replyNs == sentBefore) {
            std::fprintf(stderr, "the load did not fetch the reply\n");
            std::abort();
        }
        r.maxStallMs = stalls.stop();
        r.stallBeganMs = stalls.longestBeganMs();
        r.maxFillStallMs = fillStalls.stop();
        r.peakDecryptedMiB = statusMiB("VmHWM:");
        exitHereIf("decrypted");
        {
            // The reply's encrypted copy goes to the cache once the list is shown; the process
            // holds both while it is written, so the peak counts until it is on disk.
            QElapsedTimer t;
            t.start();
            bench::untilCacheWritten(*database);
            r.cacheWriteMs = t.nsecsElapsed() / 1e6;
        }
        r.peakMiB = statusMiB("VmHWM:");
        exitHereIf("cached");
        {
            const LoadedStatePtr loaded = notifier->currentLoadedState();
            if (!loaded || loaded->items.size() != static_cast<std::size_t>(loaded->entries.size())) {
                std::fprintf(stderr, "the vault did not load whole\n");
                std::abort();
            }
            r.items = static_cast<std::size_t>(loaded->entries.size());
        }

        // Keystrokes typed into the search field, each until the filtered list is ready.
        std::vector<double> keystrokes{0};
        if (!loadOnly) {
            keystrokes.clear();
            QString query;
            for (const QChar c : QStringLiteral("item 12")) {
                query += c;
                QElapsedTimer t;
                t.start();
                notifier->filters().setSearchQuery(query);
                (void)notifier->currentLoadedState()->filteredEntries();
                keystrokes.push_back(t.nsecsElapsed() / 1e6);
            }
            notifier->filters().setSearchQuery(QString());
            std::sort(keystrokes.begin(), keystrokes.end());

            // A reload with the vault shown: the same reply, so every item is kept and the new
            // list's announcement compares every entry with the shown one.
            UiStallMeter reloadStalls;
            reloadStalls.start();
            test::await(notifier->loadVault(), 600000);
            test::await(notifier->whenDecrypted(), 600000);
            r.reloadStallMs = reloadStalls.stop();
            r.searchMedianMs = keystrokes[keystrokes.size() / 2];
            r.searchMaxMs = keystrokes.back();
        }

        const auto keys = crypto->workerKeySnapshot();
        // The bare download of the same reply from the same server.
        QByteArray body;
        if (!loadOnly) {
            HttpClient client(clientOptions(base));
            HttpRequest get;
            get.path = QStringLiteral("/api/sync");
            QElapsedTimer t;
            t.start();
            body = test::await(client.send(get), 600000).body;
            r.downloadMs = t.nsecsElapsed() / 1e6;
        }
        r.firstListMs = static_cast<double>(firstListNs - replyNs) / 1e6;
        r.fullMs = static_cast<double>(fullNs - replyNs) / 1e6;
        if (withFloor && keys && !loadOnly) {
            r.floor = measureFloor(body, *keys);
        }
        body.clear();
        body.squeeze();

        // Lock as the app does: the vault drops what it decrypted, the key store its keys.
        // The figure is the one the process settles at: the cache write of the reply may still
        // be under way on a busy machine, and its buffers go when it ends.
        UiStallMeter lockStalls;
        lockStalls.start();
        QTimer::singleShot(0, [&] {
            notifier->clearVaultOnLock();
            crypto->wipeKeys();
        });
        settle();
        r.lockStallMs = lockStalls.stop();
        r.afterLockMiB = settledResidentMiB();

        // Unlocked and loaded again, then logged out: a log out gives back what a lock does.
        if (!loadOnly) {
            crypto->setMasterKey(
                SecureBytes(reinterpret_cast<const std::uint8_t*>(server.masterKey.constData()),
                            static_cast<std::size_t>(server.masterKey.size())));
            test::await(notifier->loadVault(), 600000);
            test::await(notifier->whenDecrypted(), 600000);
            bench::untilCacheWritten(*database);
            test::await(notifier->logoutVault(), 600000);
            r.afterLogoutMiB = settledResidentMiB();
        }
    }
    settle();
    return r;
}

struct Targets {
    double firstListMs;
    double fullMs;
    double peakMiB;
    double searchMs;
};

Targets targetsFor(std::size_t items) {
    if (items <= 10000) {
        return {150, 100, 64, 8};
    }
    return {750, 400, 250, 40};
}

// "min / median / max" of one figure over the runs.
QString spread(const std::vector<Run>& all, double Run::*field) {
    std::vector<double> v;
    for (const Run& r : all) {
        v.push_back(r.*field);
    }
    std::sort(v.begin(), v.end());
    return QStringLiteral("%1 / %2 / %3")
        .arg(v.front(), 0, 'f', 1)
        .arg(v[v.size() / 2], 0, 'f', 1)
        .arg(v.back(), 0, 'f', 1);
}

void line(const char* figure, double value, const char* unit, const QString& target, bool ok) {
    std::printf("  %-40s %10.1f %-4s  %-24s %s\n", figure, value, unit, qPrintable(target),
                target == QStringLiteral("-") ? "" : verdict(ok));
}

void report(const ServerProcess& server, int runs, bool loadOnly) {
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
        all.push_back(loadOnce(server, i == 0, loadOnly));
    }
    // The worst run of each figure, the floor of the first run.
    Run w = all.front();
    for (const Run& r : all) {
        w.firstListMs = std::max(w.firstListMs, r.firstListMs);
        w.fullMs = std::max(w.fullMs, r.fullMs);
        if (r.maxStallMs > w.maxStallMs) {
            w.maxStallMs = r.maxStallMs;
            w.stallBeganMs = r.stallBeganMs;
        }
        w.maxFillStallMs = std::max(w.maxFillStallMs, r.maxFillStallMs);
        w.reloadStallMs = std::max(w.reloadStallMs, r.reloadStallMs);
        w.lockStallMs = std::max(w.lockStallMs, r.lockStallMs);
        w.peakMiB = std::max(w.peakMiB, r.peakMiB);
        w.peakDecryptedMiB = std::max(w.peakDecryptedMiB, r.peakDecryptedMiB);
        w.cacheWriteMs = std::max(w.cacheWriteMs, r.cacheWriteMs);
        w.searchMedianMs = std::max(w.searchMedianMs, r.searchMedianMs);
        w.searchMaxMs = std::max(w.searchMaxMs, r.searchMaxMs);
        w.afterLockMiB = std::max(w.afterLockMiB, r.afterLockMiB);
        w.afterLogoutMiB = std::max(w.afterLogoutMiB, r.afterLogoutMiB);
        w.downloadMs = std::max(w.downloadMs, r.downloadMs);
    }
    const Targets t = targetsFor(w.items);
    const double floorMs = w.floor.parseMs + w.floor.cryptoMs;
    std::printf("\n%zu items: reply %.1f MiB, %zu encrypted strings, %d runs (worst run shown), %u cores\n",
                w.items, static_cast<double>(server.replyBytes) / (1024.0 * 1024.0), w.floor.encrypted, runs,
                std::thread::hardware_concurrency());
    printMachineLoad();
    std::printf("  %-40s %10s %-4s  %-24s\n", "figure", "value", "", "target");
    line("bare download of the reply (not counted)", w.downloadMs, "ms", QStringLiteral("-"), true);
    line("reply received -> first list published", w.firstListMs, "ms",
         QStringLiteral("< %1 ms").arg(t.firstListMs), w.firstListMs < t.firstListMs);
    line("reply received -> all items decrypted", w.fullMs, "ms", QStringLiteral("<= %1 ms").arg(t.fullMs),
         w.fullMs <= t.fullMs);
    std::printf("    min / median / max: %s ms\n", qPrintable(spread(all, &Run::fullMs)));
    line("  floor: fastest parse", w.floor.parseMs, "ms", QStringLiteral("-"), true);
    line("  floor: bare AES-CBC + HMAC, all cores", w.floor.cryptoMs, "ms", QStringLiteral("-"), true);
    line("  all decrypted / floor", w.fullMs / floorMs, "x", QStringLiteral("< 3"), w.fullMs < 3 * floorMs);
    line("longest UI-thread stall while loading", w.maxStallMs, "ms", QStringLiteral("< 50 ms"),
         w.maxStallMs < 50);
    line("  it began, after the load began", w.stallBeganMs, "ms", QStringLiteral("-"), true);
    line("longest UI-thread stall while filling", w.maxFillStallMs, "ms", QStringLiteral("< 50 ms"),
         w.maxFillStallMs < 50);
    line("longest UI-thread stall while reloading", w.reloadStallMs, "ms", QStringLiteral("< 50 ms"),
         w.reloadStallMs < 50);
    line("longest UI-thread stall while locking", w.lockStallMs, "ms", QStringLiteral("< 50 ms"),
         w.lockStallMs < 50);
    line("peak resident memory, until cached", w.peakMiB, "MiB", QStringLiteral("<= %1 MiB").arg(t.peakMiB),
         w.peakMiB <= t.peakMiB);
    std::printf("    min / median / max: %s MiB\n", qPrintable(spread(all, &Run::peakMiB)));
    line("  the same, until all decrypted", w.peakDecryptedMiB, "MiB", QStringLiteral("-"), true);
    std::printf("    min / median / max: %s MiB\n", qPrintable(spread(all, &Run::peakDecryptedMiB)));
    line("  all decrypted -> reply in the cache", w.cacheWriteMs, "ms", QStringLiteral("-"), true);
    line("resident memory before unlock", w.beforeUnlockMiB, "MiB", QStringLiteral("-"), true);
    line("resident memory after lock", w.afterLockMiB, "MiB",
         QStringLiteral("< %1 MiB (before + 20)").arg(w.beforeUnlockMiB + 20, 0, 'f', 1),
         w.afterLockMiB < w.beforeUnlockMiB + 20);
    line("resident memory after log out", w.afterLogoutMiB, "MiB",
         QStringLiteral("< %1 MiB (after lock + 5)").arg(w.afterLockMiB + 5, 0, 'f', 1),
         w.afterLogoutMiB < w.afterLockMiB + 5);
    line("search keystroke -> filtered list, median", w.searchMedianMs, "ms",
         QStringLiteral("< %1 ms").arg(t.searchMs), w.searchMedianMs < t.searchMs);
    line("search keystroke -> filtered list, slowest", w.searchMaxMs, "ms",
         QStringLiteral("< %1 ms").arg(t.searchMs), w.searchMaxMs < t.searchMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const QString replyFile = benchOption(argc, argv, "reply");
    const QString writeReply = benchOption(argc, argv, "write-reply");
    benchExitPoint() = benchOption(argc, argv, "exit-at");
    const bool loadOnly = benchFlag(argc, argv, "load-only");
    const int runs =
        std::max(1, benchOption(argc, argv, "runs").isEmpty() ? 3 : benchOption(argc, argv, "runs").toInt());
    std::vector<int> sizes;
    const QString itemsText = benchOption(argc, argv, "items");
    for (const QString& n :
         (itemsText.isEmpty() ? QStringLiteral("1000,10000,50000") : itemsText).split(u',')) {
        sizes.push_back(n.toInt());
    }
    if (!writeReply.isEmpty()) {
        const test::GeneratedVault vault = test::generateVault(sizes.front(), 20);
        QFile f(writeReply);
        if (!f.open(QIODevice::WriteOnly)) {
            return 1;
        }
        f.write(QByteArray::fromStdString(vault.reply.dump()));
        std::printf("--reply=%s --master-key=%s\n", qPrintable(writeReply),
                    vault.masterKey.toByteArray().toBase64().constData());
        return 0;
    }
    // Every server is forked before the client's threads exist.
    std::vector<ServerProcess> servers;
    if (!replyFile.isEmpty()) {
        servers.push_back(startServer(
            0, replyFile, QByteArray::fromBase64(benchOption(argc, argv, "master-key").toLatin1())));
    } else {
        for (const int n : sizes) {
            servers.push_back(startServer(n, {}, {}));
        }
    }
    QCoreApplication app(argc, argv);
    // As the app's start does: the memory a lock frees goes back to the system.
    keepFreedMemoryReturnable();
    for (const ServerProcess& s : servers) {
        report(s, runs, loadOnly);
    }
    for (const ServerProcess& s : servers) {
        ::kill(s.pid, SIGKILL);
        ::waitpid(s.pid, nullptr, 0);
    }
    return 0;
}
