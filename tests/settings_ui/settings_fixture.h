#pragma once

#include "shell/settings/settings_routes.h"
#include "shell/settings/settings_screen.h"

#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "shell/routes.h"

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/db_crypto_init.h"
#include "exchange/export/vault_exporter.h"
#include "platform/app_paths.h"
#include "platform/crypto/secure_random.h"
#include "platform/http_client.h"
#include "platform/manual_clock.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_repo.h"
#include "session/vault_mode.h"

#include "tests/kit/kit_test_support.h"
#include "tests/session/account_fixture.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/generated_vault.h"
#include "tests/support/listed_holder.h"

#include <QCoroTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kelvory::test {

// The exporter as the settings reach it: records what it was given and answers as told.
struct RecordingExporter final : VaultExportService {
    std::vector<std::pair<QString, int>> calls; // format, item count
    std::optional<QString> failWith;            // an AppError code
    QString path = QStringLiteral("/home/ada/kelvory_export.csv");

    QCoro::Task<QString> exportJson(QList<VaultItem> items) override { return answer("json", items); }
    QCoro::Task<QString> exportCsv(QList<VaultItem> items) override { return answer("csv", items); }

private:
    QCoro::Task<QString> answer(const char* format, QList<VaultItem> items) {
        calls.emplace_back(QString::fromLatin1(format), static_cast<int>(items.size()));
        if (failWith) {
            throw AppError(*failWith);
        }
        co_return path;
    }
};

// A store whose read of one key waits until the test releases it.
class HeldStore final : public SecretStore {
public:
    explicit HeldStore(std::shared_ptr<MemorySecretStore> inner) : m_inner(std::move(inner)) {}
    QString heldKey;

    QCoro::Task<SecretRead> read(QString key) override {
        while (key == heldKey && !m_open) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        }
        co_return co_await m_inner->read(key);
    }
    void release() { m_open = true; }
    QCoro::Task<> write(QString key, QString value) override { return m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override { return m_inner->remove(key); }
    QCoro::Task<> removeAll() override { return m_inner->removeAll(); }
    QCoro::Task<> probe() override { return m_inner->probe(); }

private:
    std::shared_ptr<MemorySecretStore> m_inner;
    bool m_open = false;
};

// A cipher object of another kind, or in another state, than the generated logins.
inline OrderedJson withChanges(OrderedJson cipher, const OrderedJson& changes) {
    for (const auto& [key, value] : changes.items()) {
        cipher[key] = value;
    }
    return cipher;
}

// The app's state over an in-memory secure store, a manual clock, real key stores, a real
// cache database in a temporary folder and a fake server serving `vault`'s sync reply. The
// session is signed in and unlocked: the server vault loads when asked.
struct SettingsWorld {
    QTemporaryDir dir;
    FakeVaultServer server;
    RecordedSession recorded;
    GeneratedVault vault = generateVault(0, 0);
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<SecureStorage> storage = std::make_shared<SecureStorage>(store);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Crypto> crypto = std::make_shared<Crypto>();
    std::shared_ptr<DbCrypto> dbCrypto = std::make_shared<DbCrypto>(crypto::secureRandomKey(32));
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<RecordingExporter> exporter = std::make_shared<RecordingExporter>();
    std::unique_ptr<ProviderContainer> container;

    explicit SettingsWorld(QMap<QString, QString> stored = {}, std::vector<ProviderOverride> extra = {},
                           std::shared_ptr<Clipboard> systemClipboard = nullptr) {
        app_paths::setRootsForTesting(dir.filePath("data"), dir.filePath("tmp"));
        store->values = std::move(stored);
        store->values.insert("access_token", "token-1");
        store->values.insert("server_internal_url", server.baseUrl());
        crypto->setMasterKey(vault.masterKey);
        crypto->unlockUserKey(vault.protectedKey);
        auto database = std::make_shared<LocalDatabase>(dbCrypto, clock);
        auto repo = std::make_shared<VaultRepo>(
            test::holdersList(), storage, crypto, database,
            [this] {
                HttpClientOptions o;
                o.baseUrl = server.baseUrl();
                o.connectTimeoutMs = 2000;
                o.receiveTimeoutMs = 5000;
                return std::make_unique<HttpClient>(o);
            },
            clock);
        extra.push_back(ProviderOverride::withValue(SecureStorageProvider, storage));
        extra.push_back(ProviderOverride::withValue(CryptoProvider, crypto));
        extra.push_back(ProviderOverride::withValue(DbCryptoProvider, std::shared_ptr<DbCrypto>(dbCrypto)));
        extra.push_back(ProviderOverride::withValue(LocalDatabaseProvider, database));
        extra.push_back(ProviderOverride::withValue(VaultRepoProvider, repo));
        for (auto& o : recorded.overrides()) {
            extra.push_back(std::move(o));
        }
        extra.push_back(ProviderOverride::withValue<Clipboard>(
            platformClipboardProvider,
            systemClipboard ? systemClipboard : std::shared_ptr<Clipboard>(clipboard)));
        extra.push_back(ProviderOverride::withValue<VaultExportService>(vaultExporterProvider, exporter));
        for (auto& o : manualClockOverrides(clock)) {
            extra.push_back(std::move(o));
        }
        container = std::make_unique<ProviderContainer>(std::move(extra));
        serve({});
    }
    ~SettingsWorld() {
        // A sync or cache write still under way would finish over a disposed container.
        if (container->exists(VaultStateProvider)) {
            const auto notifier = container->read(VaultStateProvider);
            eventually([&] {
                const VaultState s = notifier->state();
                const auto* loaded = std::get_if<LoadedStatePtr>(&s);
                return !std::holds_alternative<VaultLoadingState>(s) &&
                       !(loaded && *loaded && (*loaded)->reloading);
            });
        }
        QTest::qWait(30);
        container.reset();
        app_paths::setRootsForTesting({}, {});
    }
    ProviderContainer& c() { return *container; }

    // The sync reply's ciphers.
    void serve(OrderedJson ciphers) {
        vault.reply["ciphers"] = std::move(ciphers);
        FakeReply reply;
        reply.body = QByteArray::fromStdString(vault.reply.dump());
        server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"), reply);
    }
    OrderedJson login(int n, bool favourite = true) const {
        OrderedJson c = vault.loginCipher(
            QStringLiteral("login-%1").arg(n), QStringLiteral("Login %1").arg(n),
            QStringLiteral("user%1").arg(n), QStringLiteral("secret-%1").arg(n),
            QStringLiteral("https://site%1.example").arg(n), QStringLiteral("2026-01-02T03:04:05.000Z"));
        c["favorite"] = favourite;
        return c;
    }
    int syncRequests() const {
        int n = 0;
        for (const auto& r : server.requests()) {
            n += r.path == QLatin1String("/api/sync") ? 1 : 0;
        }
        return n;
    }
};

// The main window as the app has it: a navigator over the settings routes (and a placeholder
// for every other screen) with a snack-bar host on the container's manual timers.
struct SettingsWindow {
    QMainWindow window;
    Navigator* navigator;
    SnackBarHost* snackBars;
    RouteRegistry routes;

    SettingsWindow(ProviderContainer& container, TimerFactory& timers) : navigator(new Navigator) {
        window.setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, timers);
        registerSettingsRoutes(routes, container);
        addPlaceholderRoutes(routes);
        navigator->setRoutes(&routes);
        navigator->push(new QWidget); // the home
        window.resize(520, 900);
        window.show();
        window.activateWindow();
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&window);
    }

    SettingsScreen* openSettings() {
        navigator->push(SettingsRoute{});
        settle();
        return qobject_cast<SettingsScreen*>(navigator->currentPage());
    }
    QString currentRoute() const { return navigator->currentPage()->objectName(); }
};

// Waits for the stored vault mode. (Driving VaultMode::value() through await() left the mode it
// holds empty on this compiler, so the tests only watch its loading flag.)
inline void modeLoaded(ProviderContainer& c) {
    const auto mode = c.read(vaultModeProvider);
    eventually([&] { return !mode->isLoading(); });
}

// The newest dialog of the window, once one is open.
inline QDialog* openDialog() {
    for (int i = 0; i < 200; ++i) {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            return dialog;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        QTest::qWait(5);
    }
    return nullptr;
}

} // namespace kelvory::test
