// The remote-wipe check the app runs after its first frame, through the app's own wiring: a
// wipe order waiting on the server wipes the device and leaves only the wiped page.
#include "shell/startup.h"

#include "app/session_wiring.h"
#include "core/db_crypto_init.h"
#include "core/standalone_vault_db.h"
#include "platform/app_paths.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/started_app.h"
#include "tests/support/await.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_account_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>

using namespace kelvory;

namespace {

// SetUp points the app's paths at temporary folders, so the wipe works on throwaway files. The
// store and window live here because the start-up changes both and the test inspects them
// afterwards.
struct WipeAtStart : ::testing::Test {
    QTemporaryDir data, temp, certs;
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    QMainWindow window;

    void SetUp() override { app_paths::setRootsForTesting(data.path(), temp.path()); }
    void TearDown() override { app_paths::setRootsForTesting({}, {}); }

    StartupSteps steps() { return test::appStartupSteps(store, QLocale(QStringLiteral("en_GB"))); }
    // Gives the wiped page's name only while such a widget under the window is visible; a page
    // that exists but is hidden gives an empty string.
    QString currentRoute() {
        const QList<QWidget*> pages = window.findChildren<QWidget*>(QStringLiteral("RemoteWipedScreen"));
        for (QWidget* p : pages) {
            if (p->isVisible()) {
                return p->objectName();
            }
        }
        return {};
    }
};

} // namespace

TEST_F(WipeAtStart, AWaitingOrderWipesTheDeviceAndShowsTheWipedPage) {
    const test::TestCertificate cert = test::makeTestCertificate(certs.path(), QStringLiteral("server"));
    test::FakeVaultServer server({.tls = &cert});
    test::FakeAccountServer account(server, QStringLiteral("token"));
    // The order is still waiting because it has a request time and no acknowledgement. Its
    // deviceIdentifier, dev-1, equals the device_identifier stored below, which ties the order to
    // this device.
    account.addDevice({{"id", "this"},
                       {"name", "This"},
                       {"deviceIdentifier", "dev-1"},
                       {"wipeRequestedAt", "2026-03-01T00:00:00Z"}});
    store->values = {{"onboarding_done", "true"},
                     {"vault_mode", "server"},
                     {"server_internal_url", server.baseUrl()},
                     {"server_pinned_cert_sha256", cert.sha256Hex},
                     {"access_token", "token"},
                     {"device_identifier", "dev-1"}};
    // An empty file is enough: the test later asks whether the path still exists, not what it
    // held.
    QDir().mkpath(app_paths::appDataDir());
    QFile db(standaloneDbPath());
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.close();

    AppStartup startup(window, steps());
    test::await(startup.run());
    // The wipe check follows the first frame, so the page is polled for and not expected the
    // moment run() has finished.
    ASSERT_TRUE(test::eventually([&] { return currentRoute() == QLatin1String("RemoteWipedScreen"); }));
    EXPECT_FALSE(QFileInfo::exists(standaloneDbPath()));
    EXPECT_FALSE(store->values.contains("access_token"));
    EXPECT_TRUE(account.device("this")["wipeAcknowledgedAt"].is_string());
}
