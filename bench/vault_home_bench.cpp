// The vault home's item list over a generated server vault, measured on the UI thread with the
// list shown (offscreen) as the app shows it: a search keystroke until the filtered list is
// painted, the first paint of the list after a load, and the longest UI stall while the vault
// fills in background batches. Every figure is printed with its target beside it.
//
//   vault_home_bench [--items=10000,50000] [--runs=3]
//
// The timed load reads the vault from the local cache (the server is out of reach, the offline
// path), so the figures hold the client's own work: no download, no server on the UI thread.
#include "shell/vault/vault_item_list.h"
#include "shell/vault/vault_item_model.h"
#include "shell/vault/vault_layouts.h"
#include "shell/vault/vault_routes.h"

#include "shell/kit/navigator.h"
#include "shell/kit/search_controller.h"
#include "shell/kit/theme.h"

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "platform/crypto/secure_random.h"
#include "platform/http_client.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/generated_vault.h"
#include "tests/support/memory_secret_store.h"
#include "ui_stall_meter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvory;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Notes the first paint of a widget that shows rows.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget* viewport, const QAbstractItemModel* model) : m_model(model) {
        viewport->installEventFilter(this);
    }
    double firstPaintMs = -1;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && firstPaintMs < 0 && m_model->rowCount() > 0) {
            firstPaintMs = clock.nsecsElapsed() / 1e6;
        }
        return false;
    }

private:
    const QAbstractItemModel* m_model;
};

struct Run {
    double firstPaintMs = 0;
    double maxStallMs = 0;
    double keyMedianMs = 0;
    double keyMaxMs = 0;
};

struct World {
    QTemporaryDir dir;
    test::FakeVaultServer server;
    quint16 closedPort = test::closedLoopbackPort();
    bool offline = false;
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<Crypto> crypto = std::make_shared<Crypto>();
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<LocalDatabase> database;

    World(const test::GeneratedVault& vault) {
        store->values.insert(QStringLiteral("access_token"), QStringLiteral("token"));
        crypto->setMasterKey(vault.masterKey);
        test::FakeReply reply;
        reply.body = QByteArray::fromStdString(vault.reply.dump());
        server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), reply);
        database = std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock,
                                                   dir.filePath(QStringLiteral("vault_cache.db")));
    }
    std::shared_ptr<VaultNotifier> notifier() {
        auto repo = std::make_shared<VaultRepo>(
            storage, crypto, database,
            [this] {
                HttpClientOptions o;
                o.baseUrl = offline ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort) : server.baseUrl();
                o.connectTimeoutMs = 5000;
                o.receiveTimeoutMs = 120000;
                return std::make_unique<HttpClient>(o);
            },
            clock);
        return std::make_shared<VaultNotifier>(
            repo, database, std::make_shared<VaultProfilesNotifier>(storage),
            std::make_shared<PlatformCredentialHooks>(),
            PlatformCredentialCaches{std::make_shared<PlatformCredentialCache>(),
                                     std::make_shared<PlatformCredentialCache>()},
            crypto, nullptr, clock);
    }
};

Run measure(World& world) {
    Run r;
    auto vault = world.notifier();
    ProviderContainer container({ProviderOverride::withValue(SecureStorageProvider, world.storage),
                                 ProviderOverride::withValue(VaultStateProvider, vault)});
    RouteRegistry routes;
    registerVaultRoutes(routes, container, {});
    routes.add(vaultRoutes::itemDetailPage, [](const QVariantMap&, QWidget* parent) { return new QWidget(parent); });
    SearchController search;
    QMainWindow window;
    auto* navigator = new Navigator;
    navigator->setRoutes(&routes);
    window.setCentralWidget(navigator);
    QVariantMap arguments;
    arguments.insert(QStringLiteral("searchController"), QVariant::fromValue<QObject*>(&search));
    auto* home = qobject_cast<VaultWideLayout*>(routes.create(vaultRoutes::wideLayout, arguments, nullptr));
    navigator->push(home);
    window.resize(1280, 800);
    window.show();
    settle();
    VaultItemList* list = home->itemList();
    PaintWatch watch(list->listView()->viewport(), list->model());

    UiStallMeter stalls;
    watch.clock.start();
    stalls.start();
    auto load = vault->loadVault();
    while (watch.firstPaintMs < 0 || !load.isReady()) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    test::await(vault->whenDecrypted(), 600000);
    settle();
    r.maxStallMs = stalls.stop();
    r.firstPaintMs = watch.firstPaintMs;
    if (!vault->currentLoadedState() || !vault->currentLoadedState()->fromCache) {
        std::fprintf(stderr, "the timed load did not come from the cache\n");
        std::abort();
    }

    // Key by key into the search field, each until the list has painted its new rows.
    std::vector<double> keys;
    QLineEdit* field = list->searchField();
    field->setFocus();
    for (const QChar c : QStringLiteral("item 12")) {
        QElapsedTimer t;
        t.start();
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        list->listView()->viewport()->repaint();
        keys.push_back(t.nsecsElapsed() / 1e6);
    }
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, Qt::Key_Backspace);
        list->listView()->viewport()->repaint();
        keys.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(keys.begin(), keys.end());
    r.keyMedianMs = keys[keys.size() / 2];
    r.keyMaxMs = keys.back();
    vault->clearVaultOnLock();
    settle();
    return r;
}

void line(const char* figure, double value, double target) {
    if (target <= 0) {
        std::printf("  %-44s %9.1f ms\n", figure, value);
        return;
    }
    std::printf("  %-44s %9.1f ms   target < %.0f ms  %s\n", figure, value, target, value < target ? "ok" : "MISSED");
}

QString option(int argc, char** argv, const char* name) {
    const QString prefix = QStringLiteral("--%1=").arg(QString::fromLatin1(name));
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(prefix)) {
            return arg.mid(prefix.size());
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::instance().apply(app, Brightness::dark);
    const int runs = std::max(1, option(argc, argv, "runs").isEmpty() ? 3 : option(argc, argv, "runs").toInt());
    const QString itemsText = option(argc, argv, "items");
    for (const QString& n : (itemsText.isEmpty() ? QStringLiteral("10000,50000") : itemsText).split(u',')) {
        const int items = n.toInt();
        const test::GeneratedVault generated = test::generateVault(items, 20);
        World world(generated);
        {
            // One load online fills the local cache; the timed loads read it.
            auto first = world.notifier();
            test::await(first->loadVault(), 600000);
            test::await(first->whenDecrypted(), 600000);
            first->clearVaultOnLock();
            settle();
        }
        world.offline = true;
        std::vector<Run> all;
        for (int i = 0; i < runs; ++i) {
            all.push_back(measure(world));
        }
        auto best = [&](double Run::*field) {
            std::vector<double> v;
            for (const Run& r : all) {
                v.push_back(r.*field);
            }
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("%d items, median of %d runs\n", items, runs);
        line("keystroke -> filtered list painted (median)", best(&Run::keyMedianMs), items <= 10000 ? 16 : 50);
        line("keystroke -> filtered list painted (max)", best(&Run::keyMaxMs), items <= 10000 ? 16 : 50);
        line("load (from the cache) -> first paint of the list", best(&Run::firstPaintMs), 0);
        line("longest UI stall while the vault fills", best(&Run::maxStallMs), 50);
        std::fflush(stdout);
    }
    return 0;
}
