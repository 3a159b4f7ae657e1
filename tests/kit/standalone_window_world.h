#pragma once

#include "kit/navigator.h"
#include "kit/registries.h"
#include "kit/snack_bar_host.h"

#include "core/secure_storage.h"
#include "core/standalone_key_store.h"
#include "platform/app_paths.h"
#include "platform/clipboard.h"
#include "platform/clock_providers.h"
#include "platform/manual_clock.h"
#include "session/auth/session_ui.h"
#include "session/standalone/standalone_vault_controller.h"

#include "tests/core/standalone_fixture.h"
#include "tests/kit/kit_test_support.h"
#include "tests/session/account_fixture.h"
#include "tests/support/await.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/memory_secret_store.h"

#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kelvory::test {

// An open standalone vault on a private database (random keys, the real controller) and a
// window whose navigator shows the pages, with its snack-bar host; the worlds built on it add
// their routes and first page. With the session's dialogs recorded, re-prompts answer as the
// test tells and copies go to a fake clipboard.
struct StandaloneWindowWorld {
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    RecordedSession recorded;
    std::unique_ptr<ProviderContainer> container;
    QMainWindow window;
    Navigator* navigator = new Navigator;
    SnackBarHost* snackBars = nullptr;
    RouteRegistry routes; // the navigator's, once a world sets it

    enum class Session { real, recorded };

    explicit StandaloneWindowWorld(Session session) {
        app_paths::setRootsForTesting(dir.filePath("data"), dir.filePath("tmp"));
        store->values.insert("vault_mode", "standalone");
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        if (session == Session::recorded) {
            overrides.push_back(ProviderOverride::withValue<SessionUi>(SessionUiProvider, recorded.asUi()));
            overrides.push_back(ProviderOverride::withValue<Clipboard>(platformClipboardProvider, clipboard));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        installRandomKeys(*container->read(StandaloneKeyStoreProvider));
        await(controller().loadStandaloneVault());
        if (!controller().loadedStandaloneState()) {
            ADD_FAILURE() << "standalone vault not loaded: state " << controller().state().index();
        }
        window.setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, *clock);
    }
    ~StandaloneWindowWorld() {
        window.close();
        settle();
        container.reset();
        app_paths::setRootsForTesting({}, {});
    }
    StandaloneWindowWorld(const StandaloneWindowWorld&) = delete;
    StandaloneWindowWorld& operator=(const StandaloneWindowWorld&) = delete;

    StandaloneVaultController& controller() { return *container->read(StandaloneVaultControllerProvider); }
    // A plain page under the pages opened later: the navigator never pops its first page.
    void pushHome() {
        auto* home = new QWidget;
        home->setObjectName("home");
        navigator->push(home);
    }
};

} // namespace kelvory::test
