// The password health analysis of 10,000 and 50,000 logins, without network: the notifier's
// whole build after the items are gathered (on its worker thread, awaited), and the score the
// screen reads. Target: under 100 ms for 10,000 logins.
#include "tools/password_health.h"
#include "tools/password_health_notifier.h"

#include "tests/support/await.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

using namespace kelvory;

namespace {

const DateTime kNow = DateTime::utcFromFields(2026, 6, 1, 12);

// A vault as users keep them: most passwords distinct and strong, some weak, some shared,
// some past their expiry; a few notes and trashed logins that the analysis leaves out.
QList<VaultItem> makeVault(int n) {
    QList<VaultItem> items;
    items.reserve(n);
    for (int i = 0; i < n; ++i) {
        VaultItem item;
        item.id = QStringLiteral("item-%1").arg(i);
        item.name = QStringLiteral("Account %1").arg(i);
        item.type = i % 20 == 0 ? CipherType::secureNote : CipherType::login;
        QString password = i % 7 == 0    ? QStringLiteral("summer%1").arg(i % 50)
                           : i % 11 == 0 ? QStringLiteral("Shared-Passw0rd-%1!").arg(i % 13)
                                         : QStringLiteral("Kx9#mP2$vL%1qR7!wZ").arg(i);
        std::optional<DateTime> expires;
        if (i % 9 == 0) {
            expires = kNow.addMicros((i % 2 ? -1 : 1) * 86400LL * 1000000);
        }
        item.login = ItemLogin{.username = QStringLiteral("user%1@example.org").arg(i),
                               .password = password,
                               .uris = {QStringLiteral("https://site%1.example/login").arg(i)},
                               .passwordExpiresAt = expires};
        if (i % 50 == 0) {
            item.deletedDate = kNow;
        }
        items.push_back(std::move(item));
    }
    return items;
}

QCoro::Task<std::optional<QList<VaultItem>>> gatherFrom(const QList<VaultItem>* items) {
    co_return *items;
}
QCoro::Task<BreachCheckOutcome> noBreachService(QList<QString>) {
    co_return BreachCheckOutcome{};
}

// The notifier's rebuild through to its published report, in milliseconds.
double notifierBuildMs(const QList<VaultItem>& items) {
    PasswordHealthNotifier notifier([&items] { return gatherFrom(&items); },
                                    [](QList<QString> p) { return noBreachService(std::move(p)); },
                                    std::make_shared<ManualClock>(kNow));
    test::spinUntil([&] { return notifier.report() != nullptr; });
    const auto t0 = std::chrono::steady_clock::now();
    test::await(notifier.refreshHealthReport());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(healthScore(*notifier.report()));
    return ms;
}

void BM_AnalysePasswordHealth(benchmark::State& state) {
    const QList<VaultItem> items = makeVault(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const PasswordHealthReport report = analysePasswordHealth(items, kNow);
        benchmark::DoNotOptimize(healthScore(report));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalysePasswordHealth)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const int n : {10000, 50000}) {
        const QList<VaultItem> items = makeVault(n);
        double best = 1e30;
        for (int i = 0; i < 5; ++i) {
            best = std::min(best, notifierBuildMs(items));
        }
        const PasswordHealthReport report = analysePasswordHealth(items, kNow);
        std::printf("health report of %d items (%d analysed, %d weak, %d reused, %d expired, score %d): "
                    "%.1f ms through the notifier%s\n",
                    n, report.totalLogins, report.weakCount(), report.reusedCount(), report.expiredCount(),
                    healthScore(report), best,
                    n == 10000 ? " (target: under 100 ms)" : " (no target; for scale)");
    }
    return 0;
}
