/*
 * Runs AppStartup up to one of its two ends: an error page as the window's central widget with no
 * container, or a root app whose container holds the store, the cipher and the routes. The fixture
 * supplies the steps over a memory store and counts the storage openings and the chores, which is
 * how a retry or a repeated chore shows. A test sets the fixture's fields, or alters what steps()
 * returns, before it builds AppStartup, and then awaits run(). What happens after run(), such as a
 * retry, a frame or a quit, needs the event loop to turn.
 */
#include "shell/startup.h"

#include "shell/home_router.h"
#include "shell/startup_error_page.h"

#include "app/session_wiring.h"
#include "core/db_crypto_init.h"
#include "kit/snack_bar_host.h"
#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/clipboard.h"
#include "platform/encrypted_file_secret_store.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/await.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kelvory;
using test::waitFor;

namespace {

struct StartupFixture : ::testing::Test {
    QTemporaryDir data, temp;
    std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
    int storageInits = 0;
    int chores = 0;
    // steps() copies this function, so a test that replaces it must do so before it calls steps().
    std::function<QCoro::Task<std::shared_ptr<DbCrypto>>(std::shared_ptr<SecureStorage>)> dbCrypto =
        [](std::shared_ptr<SecureStorage> s) { return initDbCrypto(std::move(s)); };
    // Belongs to the fixture so that it outlives the AppStartup that each test keeps on its stack.
    QMainWindow window;

    void SetUp() override { app_paths::setRootsForTesting(data.path(), temp.path()); }
    // Clears the roots while both temporary folders still exist; they are deleted later, with the
    // fixture.
    void TearDown() override { app_paths::setRootsForTesting({}, {}); }

    StartupSteps steps() {
        StartupSteps s;
        // A retry calls this again and gets a new SecureStorage over the same store, so the stored
        // values carry over between attempts.
        s.initSecureStorage = [this]() -> QCoro::Task<std::shared_ptr<SecureStorage>> {
            ++storageInits;
            co_return std::make_shared<SecureStorage>(store);
        };
        s.initDbCrypto = dbCrypto;
        s.overrides = appOverrides;
        s.registerScreens = registerScreens;
        s.runStartupTasks = [this](ProviderContainer& c) {
            // Counted before the real tasks run, so a count of 1 says that they were started, not
            // that they have ended.
            ++chores;
            runStartupTasks(c);
        };
        // The German locale is why the tests below expect German texts.
        s.device = {[] { return std::optional<QLocale>(QLocale(QStringLiteral("de_DE"))); },
                    Brightness::light};
        return s;
    }
    // Null when the central widget is missing or is another page, so null means that no error is
    // shown.
    StartupErrorPage* errorPage() { return qobject_cast<StartupErrorPage*>(window.centralWidget()); }
};

} // namespace

TEST_F(StartupFixture, withoutAKeyringItExplainsWhatToInstallCreatesNothingAndRetries) {
    store->failReads = true; // no Secret Service answers
    AppStartup startup(window, steps());
    test::await(startup.run());
    ASSERT_NE(errorPage(), nullptr);
    EXPECT_EQ(errorPage()->problem(), StartupProblem::keyringUnavailable);
    EXPECT_TRUE(window.isVisible()) << "the error is shown, never an empty window or a silent exit";
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kelvory"));
    const auto* title = window.findChild<QLabel*>(QStringLiteral("startupErrorTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Kein Schlüsselbund aktiv")) << "in the device's language";
    EXPECT_EQ(startup.container(), nullptr);
    EXPECT_TRUE(store->values.isEmpty()) << "no database key was made";
    // The databases folder is there even after the failed start; what must not exist yet is a key.
    EXPECT_TRUE(QDir(data.path() + QStringLiteral("/databases")).exists());

    store->failReads = false; // the keyring has been started
    // The click returns no task to await as run() did, so the test turns the event loop until the
    // root app exists.
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("startupErrorRetry")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return startup.rootApp() != nullptr; }));
    // One opening by the first attempt and one by the retry.
    EXPECT_EQ(storageInits, 2);
    EXPECT_TRUE(store->values.contains(QStringLiteral("db_encryption_key")));
    ASSERT_TRUE(
        waitFor([&] { return startup.rootApp()->router().currentScreen() == HomeScreen::onboarding; }));
    ASSERT_TRUE(waitFor([&] { return chores == 1; })) << "the chores start after the first frame";
    // Two waits with a repaint between them leave room for later frames; a chore started by each
    // frame would raise the count above 1.
    QTest::qWait(30);
    window.update();
    QTest::qWait(30);
    EXPECT_EQ(chores, 1) << "once, whatever frames follow";
}

TEST_F(StartupFixture, anUnreadableDatabaseKeyStopsTheStartInsteadOfMakingANewOne) {
    dbCrypto = [](std::shared_ptr<SecureStorage>) -> QCoro::Task<std::shared_ptr<DbCrypto>> {
        throw AppError(QStringLiteral("secure_store_read_failed"), QStringLiteral("db_encryption_key"));
        // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
        // task and thrown where that is awaited, not out of the call itself.
        co_return std::shared_ptr<DbCrypto>();
    };
    AppStartup startup(window, steps());
    test::await(startup.run());
    ASSERT_NE(errorPage(), nullptr);
    EXPECT_EQ(errorPage()->problem(), StartupProblem::secureStoreReadFailed);
    EXPECT_EQ(startup.container(), nullptr);
}

TEST_F(StartupFixture, aStoreFileThatNoLongerReadsStartsFromItsPreviousCopyWithANotice) {
    // Shared by both stores below, so the second one works with the same keyring as the first.
    const auto keyring = std::make_shared<test::MemoryKeyring>();
    const QString path = data.filePath(QStringLiteral("secure_store.bin"));
    {
        // Two writes, so that a copy older than the last one can already hold the salt. The
        // verifier was written last and may be missing from that copy, which is why only the salt
        // is checked at the end.
        EncryptedFileSecretStore files(keyring, path);
        test::await(files.write(QStringLiteral("standalone_salt"), QStringLiteral("salt-1")));
        test::await(files.write(QStringLiteral("standalone_verifier"), QStringLiteral("verifier-1")));
    }
    QFile(path).resize(0); // as a version without the checked write left it on a full disk
    StartupSteps s = steps();
    s.initSecureStorage = [keyring, path]() -> QCoro::Task<std::shared_ptr<SecureStorage>> {
        co_return std::make_shared<SecureStorage>(std::make_shared<EncryptedFileSecretStore>(keyring, path));
    };
    AppStartup startup(window, std::move(s));
    test::await(startup.run());
    ASSERT_EQ(errorPage(), nullptr) << "the start goes on";
    ASSERT_NE(startup.rootApp(), nullptr);
    EXPECT_TRUE(startup.rootApp()->snackBars().isShowing());
    EXPECT_EQ(
        startup.rootApp()->snackBars().text(),
        "Die Einstellungsdatei war beschädigt. Kelvory hat ihre vorige Kopie verwendet; eine kurz zuvor "
        "gemachte Änderung kann fehlen.");
    EXPECT_EQ(test::await(startup.container()->read(SecureStorageProvider)->readStandaloneSaltOrFail()),
              "salt-1");
}

TEST_F(StartupFixture, theContainerHoldsTheStoreTheCipherAndEveryScreensRoute) {
    AppStartup startup(window, steps());
    test::await(startup.run());
    ASSERT_NE(startup.container(), nullptr);
    ProviderContainer& c = *startup.container();
    EXPECT_NO_THROW(c.read(SecureStorageProvider));
    EXPECT_NO_THROW(c.read(DbCryptoProvider));
    EXPECT_NO_THROW(c.read(platformClipboardProvider)) << "the Qt clipboard";
    const auto routes = c.read(routeRegistryProvider);
    // The unnamed argument serves only to deduce the route types. The fold asks the registry about
    // each type and gathers the names it lacks, so a failure prints the missing routes instead of
    // a bare false.
    const auto unregistered = [&routes]<PageArguments... A>(RouteList<A...>) {
        QStringList missing;
        ((routes->contains<A>() ? void() : missing.append(routeName<A>())), ...);
        return missing;
    };
    EXPECT_EQ(unregistered(AppScreenRoutes{}), QStringList());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(StartupFixture, aNormalQuitDeletesTheOpenedAttachmentsAsALockDoes) {
    // Uses EXPECT because the ASSERT macros need a function that returns void, and this one
    // returns the file's path.
    const auto plant = [](const QString& folder) {
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/statement.pdf"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("decrypted attachment");
        return file.fileName();
    };
    const QString root = app_paths::appTempDir();
    // Left by an earlier run: the start-up's clean takes it, and shows that it has ended.
    const QString earlier = plant(root + QStringLiteral("/earlier"));
    AppStartup startup(window, steps());
    test::await(startup.run());
    // Were the start-up's clean still running, it could take the file planted next, and the last
    // checks would pass without the quit having deleted anything.
    ASSERT_TRUE(
        test::eventually([&] { return chores == 1 && !QDir(root + QStringLiteral("/earlier")).exists(); }));
    EXPECT_FALSE(QFile::exists(earlier));

    // Opened during this run, then the app quits with its event loop.
    const QString opened = plant(root + QStringLiteral("/opened"));
    // A quit() before exec() would have no effect, so the timer holds it back until the loop runs.
    // The checks follow while startup is still alive, so its destructor cannot be what removed the
    // file.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_FALSE(QFile::exists(opened));
    EXPECT_FALSE(QDir(root + QStringLiteral("/opened")).exists());
}
