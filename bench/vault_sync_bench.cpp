// A server vault of 1,000 / 10,000 / 50,000 items synced from a fake server on loopback:
// time to the first list, time to every item decrypted, peak memory and the longest stall of
// the UI thread, beside the floor measured in the same run (parsing the same reply and the
// bare AES-256-CBC + HMAC-SHA256 work over its encrypted values). The figure to watch is
// full / floor.
#include "core/enc_string.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/generated_vault.h"
#include "tests/support/memory_secret_store.h"
#include "ui_stall_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

using namespace kelvory;

namespace {

// Resets the peak resident size, so each run reports its own.
void resetPeakRss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}

double peakRssMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

struct Prepared {
    test::GeneratedVault vault;
    QByteArray body;
};

const Prepared& prepared(int items) {
    static std::map<int, Prepared> cache;
    auto it = cache.find(items);
    if (it == cache.end()) {
        Prepared p{test::generateVault(items, 20), {}};
        p.body = QByteArray::fromStdString(p.vault.reply.dump());
        it = cache.emplace(items, std::move(p)).first;
    }
    return it->second;
}

// The bare work under the sync: every encrypted text of the ciphers decoded, its MAC checked
// and decrypted with the user key.
double rawCryptoMs(const OrderedJson& reply, const SecureBytes& userKey) {
    const SecureBytes encKey = userKey.mid(0, 32);
    const SecureBytes macKey = userKey.mid(32, 32);
    std::vector<QString> texts;
    for (const auto& c : reply["ciphers"]) {
        for (const char* key : {"name", "notes"}) {
            texts.push_back(QString::fromStdString(c[key].get<std::string>()));
        }
        for (const char* key : {"username", "password"}) {
            texts.push_back(QString::fromStdString(c["login"][key].get<std::string>()));
        }
        texts.push_back(QString::fromStdString(c["login"]["uris"][0]["uri"].get<std::string>()));
    }
    QElapsedTimer t;
    t.start();
    std::size_t bytes = 0;
    for (const QString& text : texts) {
        const QStringList parts = text.mid(2).split(QLatin1Char('|'));
        const QByteArray iv = *codec::base64Decode(parts[0]);
        const QByteArray data = *codec::base64Decode(parts[1]);
        const QByteArray mac = *codec::base64Decode(parts[2]);
        const auto computed = crypto::hmacSha256(macKey.span(), {crypto::view(iv), crypto::view(data)});
        if (!crypto::constantTimeEquals(computed, crypto::view(mac))) {
            std::abort();
        }
        bytes += crypto::aes256CbcDecrypt(encKey.span(), crypto::view(iv), crypto::view(data)).size();
    }
    benchmark::DoNotOptimize(bytes);
    return t.nsecsElapsed() / 1e6;
}

struct Run {
    double firstListMs = 0;
    double fullMs = 0;
    double maxStallMs = 0;
    double peakMiB = 0;
};

Run syncOnce(const Prepared& p, test::FakeVaultServer& server) {
    QTemporaryDir dir;
    auto store = std::make_shared<test::MemorySecretStore>();
    store->values.insert(QStringLiteral("access_token"), QStringLiteral("token"));
    auto storage = std::make_shared<SecureStorage>(store);
    auto crypto = std::make_shared<Crypto>();
    crypto->setMasterKey(p.vault.masterKey);
    crypto->unlockUserKey(p.vault.protectedKey);
    auto clock = std::make_shared<SystemClock>();
    auto database = std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)),
                                                    clock, dir.filePath(QStringLiteral("vault_cache.db")));
    const QString base = server.baseUrl();
    auto repo = std::make_shared<VaultRepo>(storage, crypto, database, [base] {
        HttpClientOptions o;
        o.baseUrl = base;
        o.connectTimeoutMs = 5000;
        o.receiveTimeoutMs = 60000;
        return std::make_unique<HttpClient>(o);
    });
    auto notifier =
        std::make_shared<VaultNotifier>(repo, database, std::make_shared<VaultProfilesNotifier>(storage),
                                        std::make_shared<PlatformCredentialHooks>(),
                                        PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                                                 std::make_shared<PlatformCredentialCache>()},
                                        crypto, nullptr);

    Run r;
    UiStallMeter stalls;
    resetPeakRss();
    stalls.start();
    test::await(notifier->loadVault(), 600000);
    r.firstListMs = stalls.elapsedMs();
    test::await(notifier->whenDecrypted(), 600000);
    r.fullMs = stalls.elapsedMs();
    r.maxStallMs = stalls.stop();
    r.peakMiB = peakRssMiB();
    if (!notifier->currentLoadedState() || notifier->currentLoadedState()->items.size() !=
                                               static_cast<std::size_t>(p.vault.reply["ciphers"].size())) {
        std::abort();
    }
    return r;
}

void BM_SyncToFullyDecrypted(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    const Prepared& p = prepared(items);
    test::FakeVaultServer server;
    test::FakeReply reply;
    reply.body = p.body;
    server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), reply);

    Run worst;
    double fullTotal = 0;
    for (auto _ : state) {
        const Run r = syncOnce(p, server);
        state.SetIterationTime(r.fullMs / 1000.0);
        fullTotal += r.fullMs;
        worst.firstListMs = std::max(worst.firstListMs, r.firstListMs);
        worst.maxStallMs = std::max(worst.maxStallMs, r.maxStallMs);
        worst.peakMiB = std::max(worst.peakMiB, r.peakMiB);
    }
    QElapsedTimer t;
    t.start();
    const OrderedJson parsed = OrderedJson::parse(p.body.constData(), p.body.constData() + p.body.size());
    const double parseMs = t.nsecsElapsed() / 1e6;
    const double cryptoMs = rawCryptoMs(parsed, p.vault.userKey);
    const double fullMs = fullTotal / static_cast<double>(state.iterations());
    state.counters["first_list_ms"] = worst.firstListMs;
    state.counters["full_ms"] = fullMs;
    state.counters["max_ui_stall_ms"] = worst.maxStallMs;
    state.counters["peak_rss_MiB"] = worst.peakMiB;
    state.counters["floor_parse_ms"] = parseMs;
    state.counters["floor_crypto_ms"] = cryptoMs;
    state.counters["full_over_floor"] = fullMs / (parseMs + cryptoMs);
}
BENCHMARK(BM_SyncToFullyDecrypted)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
