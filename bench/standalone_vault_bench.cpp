// A standalone vault of 10,000 items: unlock to the first page (the key derivation measured
// on its own), a search over every item, and runs of consecutive saves, whose time per save
// must stay flat as the run grows (the complexity report should read O(N)).
// On a disk, a save is dominated by SQLite's synced commit; run with TMPDIR=/dev/shm to see
// the app's own work (under 1 ms per save there, linear with RMS under 10 %).
#include "core/item_json.h"
#include "session/standalone/standalone_vault_controller.h"

#include "platform/app_paths.h"
#include "platform/clock_providers.h"

#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kelvory;
using test::await;

namespace {

constexpr int kItems = 10000;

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

struct Vault {
    QTemporaryDir dir;
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    QString password = QStringLiteral("bench master password");

    Vault() {
        app_paths::setRootsForTesting(dir.filePath(QStringLiteral("data")),
                                      dir.filePath(QStringLiteral("tmp")));
        auto c = container();
        auto& unlocker = *c->read(StandaloneUnlockNotifierProvider);
        await(unlocker.createStandaloneVault(password));
        // 10,000 rows in one transaction, encrypted under the vault's keys.
        auto& keys = *c->read(StandaloneKeyStoreProvider);
        std::vector<SqlArgs> rows;
        for (int i = 0; i < kItems; ++i) {
            const VaultItem item = makeItem(i);
            rows.push_back({item.id,
                            encryptStandaloneBlobNow(keys, QString::fromStdString(itemToJsonText(item))),
                            DateTime::fromMillisSinceEpoch(1700000000000LL + i, false).toIso8601(),
                            static_cast<std::int64_t>(cipherTypeLocalNumber(item.type)),
                            static_cast<std::int64_t>(0), item.name.toLower()});
        }
        auto db = await(c->read(StandaloneVaultDbProvider)->openStandaloneDb());
        auto job = [rows](SqliteConnection& conn) {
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
        await(db->run(std::move(job)));
    }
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

Vault& vault() {
    static Vault v;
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

// Unlock minus the derivation: open the file, read folders and counts, decrypt the first page.
void BM_FirstPageAfterKeys(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto c = vault().containerWithKeys();
        state.ResumeTiming();
        auto& controller = *c->read(StandaloneVaultControllerProvider);
        await(controller.loadStandaloneVault());
        benchmark::DoNotOptimize(controller.state());
    }
}
BENCHMARK(BM_FirstPageAfterKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnlockToFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        auto c = vault().container();
        await(c->read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(vault().password));
        if (!std::holds_alternative<StandaloneUnlockDone>(
                c->read(StandaloneUnlockNotifierProvider)->state())) {
            state.SkipWithError("unlock failed");
        }
    }
}
BENCHMARK(BM_UnlockToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Typing a search: every row is read and decrypted, then the list is filtered.
void BM_SearchAllItems(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto c = vault().containerWithKeys();
        auto& controller = *c->read(StandaloneVaultControllerProvider);
        await(controller.loadStandaloneVault());
        state.ResumeTiming();
        await(controller.setStandaloneSearch(QStringLiteral("site42")));
        const auto shown = controller.loadedStandaloneState()->filteredStandaloneItems();
        if (controller.loadedStandaloneState()->items.size() != kItems || shown.isEmpty()) {
            state.SkipWithError("search did not cover the vault");
        }
    }
}
BENCHMARK(BM_SearchAllItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// Filtering the 10,000 loaded items once more (each keystroke after the first).
void BM_FilterLoadedItems(benchmark::State& state) {
    auto c = vault().container();
    await(c->read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(vault().password));
    auto& controller = *c->read(StandaloneVaultControllerProvider);
    await(controller.setStandaloneSearch(QStringLiteral("site4")));
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.loadedStandaloneState()->filteredStandaloneItems());
    }
}
BENCHMARK(BM_FilterLoadedItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// N consecutive saves (new items and edits alternating) into the loaded vault of 10,000 items
// (and the new items of earlier runs).
void BM_ConsecutiveSaves(benchmark::State& state) {
    const int saves = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto c = vault().container();
        await(c->read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(vault().password));
        auto& controller = *c->read(StandaloneVaultControllerProvider);
        await(controller.loadAllItems());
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
    vault(); // build the 10,000-item vault before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app_paths::setRootsForTesting({}, {});
    return 0;
}
