// 10,000 ciphers on the background path against bare AES-CBC + HMAC over the same fields (prints
// the ratio); PBKDF2 600,000 and Argon2id 64 MiB/t3/p4 wall time with the longest UI-thread stall.
// Decrypting 10,000 realistic server ciphers on the background path, against the bare
// AES-256-CBC and HMAC-SHA256 work over the same fields. The overhead of the path (parsing
// the EncStrings, JSON in and out, key choice) should stay within twice the bare work.
#include "core/cipher_batch_decryption.h"
#include "core/enc_string.h"
#include "machine_load.h"
#include "platform/codecs.h"
#include "platform/crypto/aes.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/secure_random.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace kelvory;

namespace {

struct Corpus {
    SecureBytes userKey = crypto::secureRandomKey(64);
    std::vector<OrderedJson> ciphers;
    // Every EncString of the corpus with the 64-byte key that opens it, for the bare pass.
    struct Field {
        EncString value;
        const SecureBytes* key;
    };
    std::vector<Field> fields;
    std::vector<SecureBytes> itemKeys;
};

std::string enc(Corpus& c, const QString& text, const SecureBytes& key) {
    const QString out = encryptStringWithKey(text, key);
    c.fields.push_back({parseEncString(out), &key});
    return out.toStdString();
}

Corpus makeCorpus(int n) {
    Corpus c;
    c.itemKeys.reserve(static_cast<std::size_t>(n));
    c.fields.reserve(static_cast<std::size_t>(n) * 8);
    for (int i = 0; i < n; ++i) {
        c.itemKeys.push_back(crypto::secureRandomKey(64));
        const SecureBytes& key = c.itemKeys.back();
        const QString keyText = encryptToEncString(key.span(), c.userKey);
        c.fields.push_back({parseEncString(keyText), &c.userKey});
        OrderedJson o = {{"id", QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')).toStdString()},
                         {"key", keyText.toStdString()},
                         {"revisionDate", "2024-03-04T05:06:07.123Z"},
                         {"favorite", i % 7 == 0},
                         {"reprompt", 0},
                         {"tags", OrderedJson::array()}};
        o["name"] = enc(c, QStringLiteral("Site number %1").arg(i), key);
        if (i % 3 == 0) {
            o["notes"] =
                enc(c, QStringLiteral("Recovery codes and a few lines of notes for item %1.").arg(i), key);
        }
        switch (i % 10) {
        case 0:
            o["type"] = 3;
            o["card"] = {{"cardholderName", enc(c, "A Holder", key)},
                         {"brand", enc(c, "Visa", key)},
                         {"number", enc(c, "4111111111111111", key)},
                         {"expMonth", enc(c, "12", key)},
                         {"expYear", enc(c, "2030", key)},
                         {"code", enc(c, "123", key)}};
            break;
        case 1:
            o["type"] = 2;
            break;
        case 2:
            o["type"] = 4;
            o["identity"] = {
                {"firstName", enc(c, "Alex", key)},         {"lastName", enc(c, "Example", key)},
                {"email", enc(c, "alex@example.org", key)}, {"phone", enc(c, "+41 44 000 00 00", key)},
                {"address1", enc(c, "Main Street 1", key)}, {"city", enc(c, "Zurich", key)}};
            break;
        default:
            o["type"] = 1;
            o["login"] = {{"username", enc(c, QStringLiteral("user%1@example.com").arg(i), key)},
                          {"password", enc(c, QStringLiteral("correct-horse-%1-battery").arg(i), key)},
                          {"uris",
                           {{{"uri", enc(c, QStringLiteral("https://login.example%1.com/").arg(i), key)},
                             {"match", nullptr}}}}};
            if (i % 4 == 0) {
                o["login"]["totp"] = enc(c, "otpauth://totp/Example?secret=JBSWY3DPEHPK3PXP", key);
            }
            if (i % 5 == 0) {
                o["fields"] = {{{"type", 1}, {"name", enc(c, "PIN", key)}, {"value", enc(c, "0000", key)}}};
            }
        }
        c.ciphers.push_back(std::move(o));
    }
    return c;
}

const Corpus& corpus() {
    static const Corpus c = makeCorpus(10000);
    return c;
}

void runBackgroundPath(const Corpus& c) {
    const SecureBytes enc = c.userKey.mid(0, 32), mac = c.userKey.mid(32, 32);
    for (std::size_t start = 0; start < c.ciphers.size(); start += kDecryptBatchSize) {
        const std::size_t end = std::min(c.ciphers.size(), start + kDecryptBatchSize);
        for (std::size_t i = start; i < end; ++i) {
            benchmark::DoNotOptimize(decryptCipherToJson(c.ciphers[i], enc, mac, {}));
        }
    }
}

// MAC check and CBC decryption of every field, nothing else: the floor of any decryption.
void runBareCrypto(const Corpus& c) {
    QByteArray out(4096, Qt::Uninitialized);
    for (const Corpus::Field& f : c.fields) {
        const auto keySpan = f.key->span();
        const auto mac = crypto::hmacSha256(keySpan.subspan(32, 32),
                                            {crypto::view(f.value.iv), crypto::view(f.value.data)});
        benchmark::DoNotOptimize(crypto::constantTimeEquals(mac, crypto::view(*f.value.mac)));
        crypto::aes256CbcDecryptBlocks(
            keySpan.subspan(0, 32), crypto::view(f.value.iv), crypto::view(f.value.data),
            {reinterpret_cast<std::uint8_t*>(out.data()), static_cast<std::size_t>(out.size())});
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_BackgroundPath10000(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        runBackgroundPath(c);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.ciphers.size()));
}
BENCHMARK(BM_BackgroundPath10000)->Unit(benchmark::kMillisecond);

void BM_BareCryptoSameFields(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        runBareCrypto(c);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.ciphers.size()));
}
BENCHMARK(BM_BareCryptoSameFields)->Unit(benchmark::kMillisecond);

double millis(void (*run)(const Corpus&), const Corpus& c) {
    const auto t0 = std::chrono::steady_clock::now();
    run(c);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    printMachineLoad();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Corpus& c = corpus();
    // Interleaved, best of ten each, so a busy machine slows both sides alike.
    double path = 1e30, bare = 1e30;
    for (int i = 0; i < 10; ++i) {
        path = std::min(path, millis(runBackgroundPath, c));
        bare = std::min(bare, millis(runBareCrypto, c));
    }
    std::printf("ciphers %zu, fields %zu: background path %.1f ms, bare AES-CBC + HMAC %.1f ms, ratio %.2f\n",
                c.ciphers.size(), c.fields.size(), path, bare, path / bare);
    printMachineLoad();
    return 0;
}
