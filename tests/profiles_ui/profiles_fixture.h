/*
 * Sets up the objects the profile tests drive and returns from the constructor only when the
 * stored profiles are loaded and the window has settled. The order matters: stored values and
 * provider overrides come first, then the container, then the routes and widgets that read from
 * it. Tests act on the widgets and check the outcome through the notifier, the store or the
 * current page.
 */
#pragma once

#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/widgets/confirm_dialog.h"
#include "shell/profiles/profile_choices.h"
#include "shell/profiles/profile_routes.h"
#include "shell/profiles/vault_profile_editor.h"
#include "shell/profiles/vault_profile_switcher.h"
#include "shell/profiles/vault_profiles_screen.h"

#include "core/db_crypto.h"
#include "core/secure_storage.h"
#include "platform/clock_providers.h"
#include "platform/crypto/secure_random.h"
#include "platform/manual_clock.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_profiles_notifier.h"

#include "tests/kit/kit_test_support.h"
#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kelvory::test {

// The profiles notifier over an in-memory secret store (profiles stored as given), a closed
// server vault over a cache database of its own, and a window whose navigator shows a home page
// with the switcher and pushes the profile routes.

struct ProfilesWorld {
    AppLanguage language;
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    // Members are destroyed in reverse order, so the window and the widgets that refer to the
    // container go before it, and the container goes before the folder with the cache database.
    std::unique_ptr<ProviderContainer> container;
    QMainWindow window;
    // Created without a parent; setCentralWidget later makes the window its owner.
    Navigator* navigator = new Navigator;
    SnackBarHost* snackBars = nullptr;
    RouteRegistry routes;
    VaultProfileSwitcher* switcher = nullptr;

    explicit ProfilesWorld(const QString& storedProfiles = {}) {
        language.set("en");
        // The store has to be filled before the container exists, because the notifier reads its
        // profiles from there. An empty argument leaves the key absent, as on a first start.
        if (!storedProfiles.isEmpty()) {
            store->values.insert("vault_profiles_json", storedProfiles);
        }
        auto overrides = manualClockOverrides(clock);
        overrides.push_back(
            ProviderOverride::withValue(SecureStorageProvider, std::make_shared<SecureStorage>(store)));
        // The manager and the editor read the server vault's folders: a closed vault over a real
        // cache database of its own.
        overrides.push_back(ProviderOverride::withValue(
            LocalDatabaseProvider,
            std::make_shared<LocalDatabase>(std::make_shared<DbCrypto>(crypto::secureRandomKey(32)), clock,
                                            dir.filePath(QStringLiteral("vault_cache.db")))));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // Loading is asynchronous, and list() dereferences the loaded value without a check, so
        // nothing may use it before this wait ends.
        spinUntil([&] { return profiles().value().has_value(); });
        registerProfileRoutes(routes, *container);
        navigator->setRoutes(&routes);
        auto* home = new QWidget;
        switcher = new VaultProfileSwitcher(*container, home);
        // The home page is the bottom of the stack, so a depth of 1 means that every pushed page
        // has closed.
        navigator->push(home);
        window.setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, *clock);
        window.resize(600, 900);
        window.show();
        settle();
    }
    VaultProfilesNotifier& profiles() { return *container->read(VaultProfilesProvider); }
    const QList<VaultProfile>& list() { return profiles().value()->profiles; }
    // Returns null when the current page is of another type, so tests check the pointer before
    // using it.
    template <typename Page> Page* top() { return qobject_cast<Page*>(navigator->currentPage()); }
};

// Colours are decimal because JSON has no hexadecimal numbers: 4280391411 is 0xFF2196F3. "Work"
// uses values the editor offers and lists a folder id, "gone", that matches no folder in the
// tests. "Odd" has an icon and a colour the editor does not offer.
inline QString twoProfiles() {
    return R"({"profiles":[
        {"id":"aaaaaaaaaaaaaaaa","name":"Work","iconCodePoint":59124,"colorValue":4280391411,
         "folderIds":["f1","f2","gone"],"includeNoFolder":true,"includeOrgs":true},
        {"id":"bbbbbbbbbbbbbbbb","name":"Odd","iconCodePoint":12345,"colorValue":4278190335,
         "folderIds":[],"includeNoFolder":false,"includeOrgs":false}]})";
}

} // namespace kelvory::test
