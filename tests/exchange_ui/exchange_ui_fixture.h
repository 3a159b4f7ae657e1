#pragma once

#include "exchange/export/save_file_dialog.h"
#include "exchange/ui/csv_import_screen.h"
#include "exchange/ui/exchange_routes.h"
#include "exchange/ui/file_dialogs.h"

#include "kit/navigator.h"
#include "kit/snack_bar_host.h"

#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/kit/kit_test_support.h"
#include "tests/session/account_fixture.h"
#include "tests/support/await.h"
#include "tests/support/eventually.h"
#include "tests/support/memory_secret_store.h"

#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kelvory::test {

// The open dialog as the screens reach it: answers with a path (none: dismissed) and records
// what it was asked.
struct FakeOpenDialog final : OpenFileDialog {
    std::optional<QString> answer;
    QStringList asked;
    QCoro::Task<std::optional<QString>> chooseOpenPath(QPointer<QWidget>, QString title,
                                                       QStringList extensions) override {
        asked << title + " / " + extensions.join(u',');
        co_return answer;
    }
};

struct FakeSaveDialog final : SaveFileDialog {
    std::optional<QString> answer;
    QStringList asked;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString title, QString suggestedName) override {
        asked << title + " / " + suggestedName;
        co_return answer;
    }
};

// A standalone vault on a real database file in a private app folder, unlocked, with the
// file dialogs faked to answer inside a temporary folder; the main window as the app has it
// (a navigator with the routes, a snack-bar host on the manual timers).
class ExchangeScreenTest : public PrivateAppDirs {
protected:
    AppLanguage language;
    QTemporaryDir files;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FakeOpenDialog> openDialog = std::make_shared<FakeOpenDialog>();
    std::shared_ptr<FakeSaveDialog> saveDialog = std::make_shared<FakeSaveDialog>();
    RecordedSession recorded;
    // Added to the container's overrides by SetUp (set them before it runs).
    std::vector<ProviderOverride> extraOverrides;
    std::unique_ptr<ProviderContainer> container;
    RouteRegistry routes;
    std::unique_ptr<QMainWindow> window;
    Navigator* navigator = nullptr;
    SnackBarHost* snackBars = nullptr;

    void SetUp() override {
        PrivateAppDirs::SetUp();
        applyTheme(Brightness::light);
        store->values.insert("vault_mode", "standalone");
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        overrides.push_back(ProviderOverride::withValue<OpenFileDialog>(openFileDialogProvider, openDialog));
        overrides.push_back(ProviderOverride::withValue<SaveFileDialog>(saveFileDialogProvider, saveDialog));
        for (auto& o : recorded.overrides()) {
            overrides.push_back(std::move(o));
        }
        for (auto& o : extraOverrides) {
            overrides.push_back(std::move(o));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        installRandomKeys(*container->read(StandaloneKeyStoreProvider));
        await(vault().loadStandaloneVault());

        registerExchangeRoutes(routes, *container);
        window = std::make_unique<QMainWindow>();
        navigator = new Navigator;
        window->setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, *container->read(timerFactoryProvider));
        navigator->setRoutes(&routes);
        navigator->push(new QWidget); // the home
        window->resize(520, 900);
        window->show();
    }
    void TearDown() override {
        window.reset();
        settle();
        container.reset();
        PrivateAppDirs::TearDown();
    }

    StandaloneVaultController& vault() { return *container->read(StandaloneVaultControllerProvider); }

    // The names of every stored item, sorted.
    QStringList storedNames() {
        await(vault().loadAllItems());
        QStringList out;
        const StandaloneVaultState state = vault().state();
        if (const auto* loaded = std::get_if<StandaloneVaultLoaded>(&state)) {
            for (const auto& item : loaded->items) {
                out << item->name;
            }
        }
        out.sort();
        return out;
    }

    // A file in the temporary folder, for the open dialog to answer with.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            ADD_FAILURE() << "cannot write " << path.toStdString();
        }
        return path;
    }

    CsvImportScreen* openImport() {
        navigator->push(CsvImportRoute{});
        settle();
        return qobject_cast<CsvImportScreen*>(navigator->currentPage());
    }
    // Items in the open vault, without loading further pages.
    int storedCount() {
        const StandaloneVaultState state = vault().state();
        const auto* loaded = std::get_if<StandaloneVaultLoaded>(&state);
        return loaded != nullptr ? loaded->totalCount : -1;
    }
    QString snack() const { return snackBars->isShowing() ? snackBars->text() : QString(); }
};

template <typename T> T* find(QWidget* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A widget the user sees: shown within its window.
inline bool seen(const QWidget* w) {
    return w != nullptr && w->isVisibleTo(w->window());
}

} // namespace kelvory::test
