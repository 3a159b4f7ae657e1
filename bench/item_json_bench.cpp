// Turning 10,000 items into their stored JSON text and back.
#include "core/item_json.h"
#include "machine_load.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace kelvory;

namespace {

// Times item serialisation and parsing separately over the same generated list, so the two figures
// can be compared. The list depends only on the index and fixed dates set here, and its types
// cycle through enum values 0 to 3 so that the JSON varies in shape. The parsing benchmark
// serialises its items before its timed loop, and both report a rate per item rather than per pass
// over the list.
std::vector<VaultItem> makeItems(int n) {
    std::vector<VaultItem> items;
    items.reserve(static_cast<size_t>(n));
    const DateTime now = DateTime::utcFromFields(2026, 3, 4, 5, 6, 7, 89);
    for (int i = 0; i < n; ++i) {
        VaultItem item = VaultItem::createNew(static_cast<CipherType>(i % 4), now);
        // The index in hex, zero-padded to 32 digits, keeps ids unique and of equal length: 255
        // becomes thirty zeros followed by ff.
        item.id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        item.name = QStringLiteral("Item number %1").arg(i);
        item.notes = QStringLiteral("Some notes for the item, long enough to matter. %1").arg(i);
        item.tags = {QStringLiteral("work"), QStringLiteral("shared")};
        switch (item.type) {
        case CipherType::login:
            item.login = ItemLogin{QStringLiteral("user%1@example.com").arg(i),
                                   QStringLiteral("p@ss-%1-word").arg(i),
                                   std::nullopt,
                                   {QStringLiteral("https://example.com/login")},
                                   std::nullopt};
            break;
        case CipherType::card:
            item.card = ItemCard{
                QStringLiteral("Ada Lovelace"), QStringLiteral("Visa"), QStringLiteral("4111111111111111"),
                QStringLiteral("12"),           QStringLiteral("2030"), QStringLiteral("123")};
            break;
        case CipherType::identity: {
            ItemIdentity id;
            id.firstName = QStringLiteral("Ada");
            id.lastName = QStringLiteral("Lovelace");
            id.email = QStringLiteral("ada@example.com");
            item.identity = id;
            break;
        }
        // A type without a case here gets no type-specific details and carries just the common
        // fields set above.
        default:
            break;
        }
        items.push_back(std::move(item));
    }
    return items;
}

void BM_ItemsToJsonText(benchmark::State& state) {
    const auto items = makeItems(10'000);
    for (auto _ : state) {
        // Summing the sizes gives each text a use, so the compiler cannot drop the serialisation
        // as dead work.
        size_t bytes = 0;
        for (const auto& item : items) {
            bytes += itemToJsonText(item).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_ItemsToJsonText)->Unit(benchmark::kMillisecond);

void BM_ItemsFromJsonText(benchmark::State& state) {
    const auto items = makeItems(10'000);
    std::vector<std::string> texts;
    // Filled before the timed loop, so the cost of writing the texts stays out of the parsing
    // figure.
    texts.reserve(items.size());
    for (const auto& item : items) {
        texts.push_back(itemToJsonText(item));
    }
    const DateTime now = DateTime::utcFromFields(2026, 1, 1);
    for (auto _ : state) {
        size_t n = 0;
        for (const auto& t : texts) {
            // The figure covers both steps, parsing the text into a JSON tree and building the
            // item from it.
            n += itemFromJson(OrderedJson::parse(t), now).name.size();
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ItemsFromJsonText)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    runBenchmarksBesideLoad(&argc, argv);
    return 0;
}
