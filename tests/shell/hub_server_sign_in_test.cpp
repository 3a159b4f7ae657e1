// The data hub of a standalone vault reaching the server account in the running app (its own
// start-up and wiring): the sign-in page before a migration or Secrets Manager, with and
// without a second step, against a pinned TLS server; what a cancel, a wrong password and the
// end of a borrowed session leave behind. On the way there and in both vault modes, every
// screen's accessibility tree is walked for buttons without a name.
#include "shell/startup.h"

#include "account/ui/secrets/secrets_manager_shell.h"
#include "app/session_wiring.h"
#include "exchange/backup/backup_hub_controller.h"
#include "exchange/backup/standalone_backup_service.h"
#include "exchange/ui/backup_hub_screen.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/elided_label.h"
#include "kit/widgets/folder_tree_view.h"
#include "kit/widgets/secret_widgets.h"
#include "kit/widgets/settings_tile.h"
#include "shell/entry/entry_widgets.h"
#include "shell/entry/lan_discovery_panel.h"
#include "shell/entry/lock_screen.h"
#include "shell/entry/login_screen.h"
#include "shell/entry/master_password_dialog.h"
#include "shell/entry/server_setup_screen.h"
#include "shell/entry/server_sign_in_page.h"
#include "shell/entry/standalone_unlock_screen.h"
#include "shell/entry/two_factor_screen.h"
#include "shell/locale_notifier.h"
#include "shell/routes.h"
#include "shell/settings/settings_screen.h"
#include "shell/theme_mode_notifier.h"
#include "shell/vault/vault_item_model.h"

#include "core/crypto.h"
#include "core/db_crypto_init.h"
#include "platform/app_paths.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/borrowed_server_session.h"
#include "session/auth/lock_notifier.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "session/vault_mode.h"

#include "tests/core/standalone_fixture.h"
#include "tests/kit/kit_test_support.h"
#include "tests/session/account_fixture.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/started_app.h"
#include "tests/support/await.h"
#include "tests/support/creates_kept.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_account_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/screenshots.h"

#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaMethod>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Also the password of the backup in the restore test, because that backup is a snapshot of this
// same vault.
const QString kVaultPassword = QStringLiteral("local vault passphrase");
constexpr char kCode[] = "123456";

// The buttons of what the window shows that a screen reader would announce as "button" alone:
// each as its class and object name.
QStringList unnamedButtons(QWidget* window) {
    QStringList out;
    // A std::function, because the lambda has to call itself by name.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        // Returning here skips the whole subtree, so buttons on hidden pages are not reported. A
        // screen has to be showing when it is walked.
        if (node == nullptr || !node->isValid() || node->state().invisible) {
            return;
        }
        switch (node->role()) {
        case QAccessible::PushButton:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::ButtonDropGrid:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
            // A name of nothing but spaces counts as missing.
            if (node->text(QAccessible::Name).trimmed().isEmpty()) {
                // An accessible node need not stand for a QObject; such a button is reported as
                // "?".
                const QObject* object = node->object();
                out << (object != nullptr ? QString::fromLatin1(object->metaObject()->className()) + u' ' +
                                                object->objectName()
                                          : QStringLiteral("?"));
            }
            break;
        default:
            break;
        }
        // Children are walked for every role, including the buttons themselves, since containers
        // carry roles that the switch does not list.
        for (int i = 0; i < node->childCount(); ++i) {
            walk(node->child(i));
        }
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return out;
}

// Runs the real start-up against a fake TLS server. SetUp makes the server, start() the account,
// the stored values and the local vault, and TearDown takes the app down before its server. The
// counters, accepted items and folder names used below are inherited, and the sync reply is built
// from them.
struct HubSignIn : PeerAccountSuite<HubSignIn>, CreatesKept {
    static constexpr const char* kEmail = "ada@example.com";
    static constexpr const char* kPassword = "correct horse battery staple";

    QTemporaryDir data, temp, certs;
    // Outlives the app, which lets a test stop it, change the stored values and launch again on
    // them.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    // Declared before the server, which keeps a pointer to it, so it is destroyed after the
    // server. The same order puts the identity and the account server, both built on the server,
    // ahead of it in destruction.
    std::unique_ptr<TestCertificate> cert;
    std::unique_ptr<FakeVaultServer> server;
    std::unique_ptr<FakeIdentity> identity;
    std::unique_ptr<FakeAccountServer> account;
    std::unique_ptr<QMainWindow> window;
    // Declared after the window it was built on, so it goes first.
    std::unique_ptr<AppStartup> startup;
    // This and the settings pointer below refer to widgets inside the window. launch() renews the
    // navigator, but a test that closes the settings page must push a new one and store it before
    // calling hub().
    Navigator* navigator = nullptr;
    SettingsScreen* settings = nullptr;

    void SetUp() override {
        // The roots are redirected before an app exists, so its files land in the temporary
        // folders.
        app_paths::setRootsForTesting(data.path(), temp.path());
        cert = std::make_unique<TestCertificate>(makeTestCertificate(certs.path(), QStringLiteral("vault")));
        server = std::make_unique<FakeVaultServer>(FakeVaultServer::Options{.tls = cert.get()});
    }
    void TearDown() override {
        // A load of the server vault that a sign-in started ends before the app goes.
        if (startup && startup->container() != nullptr && c().exists(VaultStateProvider)) {
            const auto vault = c().read(VaultStateProvider);
            // The result is ignored: a load that does not end holds up the teardown until the
            // timeout but does not fail the test.
            eventually([&] { return !std::holds_alternative<VaultLoadingState>(vault->state()); });
            QTest::qWait(200);
        }
        startup.reset();
        window.reset();
        // Widgets released with deleteLater would otherwise wait for an event loop that no longer
        // runs for this test. They go now, while the redirected roots are still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app_paths::setRootsForTesting({}, {});
    }

    // The app started on a new standalone vault with a folder and items, the server's address
    // saved, and the settings page open.
    void start(std::vector<int> twoFactor = {}, bool withAddress = true) {
        FakeIdentity::Account acc;
        acc.email = QString::fromLatin1(kEmail);
        acc.kdf = s_account->kdf;
        acc.passwordHash = s_account->passwordHash;
        acc.protectedKey = s_account->protectedKey;
        // With an empty list the password alone completes the sign-in; with entries the account
        // asks for a second step.
        acc.twoFactorProviders = std::move(twoFactor);
        acc.twoFactorCode = QString::fromLatin1(kCode);
        identity = std::make_unique<FakeIdentity>(*server, acc);
        account = std::make_unique<FakeAccountServer>(*server, QStringLiteral("unused"));
        // Both fakes sit on one server. Passing the check to the identity makes the account's
        // routes accept exactly the sessions that the identity accepts.
        account->authorise = [this](const RecordedRequest& r) { return identity->authorised(r); };
        serveCreatesOn(*server);
        // Built anew for each request from what was posted so far: empty before a migration, and
        // the migrated folder and items after it.
        server->route(QStringLiteral("GET"), QStringLiteral("/api/sync"), [this](const RecordedRequest&) {
            nlohmann::json folders = nlohmann::json::array();
            for (const auto& [id, name] : folderNames) {
                folders.push_back({{"id", id}, {"name", name}, {"revisionDate", "2026-02-01T00:00:00.000Z"}});
            }
            return FakeReply::json(200, {{"profile",
                                          {{"id", "user-1"},
                                           {"email", kEmail},
                                           {"key", s_account->protectedKey.toStdString()},
                                           {"privateKey", nullptr},
                                           {"organizations", nlohmann::json::array()}}},
                                         {"folders", folders},
                                         {"collections", nlohmann::json::array()},
                                         {"ciphers", acceptedItems},
                                         {"object", "sync"}});
        });
        // These values put the start past the introduction and the mode chooser. The fingerprint
        // pins the test certificate for the TLS connection.
        store->values = {{"onboarding_done", "true"},
                         {"vault_mode", "standalone"},
                         {"server_pinned_cert_sha256", cert->sha256Hex}};
        if (withAddress) {
            store->values.insert("server_internal_url", server->baseUrl());
        }
        // Only after the store is filled, because the start-up reads it.
        launch();

        await(c().read(StandaloneUnlockNotifierProvider)->createStandaloneVault(kVaultPassword));
        StandaloneVaultController& vault = *c().read(StandaloneVaultControllerProvider);
        // Items can be saved only into a loaded vault, so the load is awaited before the folder
        // and items are made.
        ASSERT_TRUE(eventually([&] { return vault.loadedStandaloneState().has_value(); }));
        const VaultFolder work = await(vault.createStandaloneFolder(QStringLiteral("Work")));
        VaultItem filed = noteItem({}, QStringLiteral("Beta"), QStringLiteral("b"));
        // One item of three is filed in the folder, which gives the migration a folder link to
        // carry over.
        filed.folderId = work.id;
        await(vault.saveStandaloneItem(filed));
        await(vault.saveStandaloneItem(noteItem({}, QStringLiteral("Alpha"), QStringLiteral("a"))));
        await(vault.saveStandaloneItem(noteItem({}, QStringLiteral("Gamma"), QStringLiteral("c"))));

        settings = qobject_cast<SettingsScreen*>(navigator->push(SettingsRoute{}));
        ASSERT_NE(settings, nullptr);
        ASSERT_NE(hub(), nullptr);
        // Asks whether the hub would show if the settings page did. That works although most tests
        // do not show the window.
        ASSERT_TRUE(eventually([&] { return hub()->isVisibleTo(settings); }));
    }

    // The app started on what the store and the data folder hold now.
    void launch() {
        // For a relaunch, reset startup and then window beforehand. Assigning here would otherwise
        // delete the old window while the start-up built on it is still alive.
        window = std::make_unique<QMainWindow>();
        startup = std::make_unique<AppStartup>(
            *window, test::appStartupSteps(store, QLocale(QStringLiteral("en_GB"))));
        await(startup->run());
        window->resize(1280, 800);
        navigator = window->findChild<Navigator*>();
        ASSERT_NE(navigator, nullptr);
    }

    // Usable once launch() has run. TearDown therefore checks for a null startup and container
    // before it calls this.
    ProviderContainer& c() { return *startup->container(); }
    // Looked up at each call, so it follows the current settings page as long as that pointer is
    // renewed.
    BackupHubScreen* hub() { return settings->findChild<BackupHubScreen*>(); }
    // Empty both without a host and when nothing is showing, so it can be polled inside a wait.
    QString snack() {
        auto* host = window->findChild<SnackBarHost*>();
        return host != nullptr && host->isShowing() ? host->text() : QString();
    }
    // Clicks 8 pixels from the left edge at half height, so a tile 60 pixels high is hit at (8,
    // 30). As in the other helpers, a failed ASSERT leaves only the helper; the calling test goes
    // on with its next line.
    void tap(QWidget* tile) {
        ASSERT_NE(tile, nullptr);
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(8, tile->height() / 2));
    }
    // Waits for the page to come up and returns null if it does not, so callers check the result
    // or pass it to signIn, which does.
    ServerSignInPage* signInPage() {
        eventually([&] { return qobject_cast<ServerSignInPage*>(navigator->currentPage()) != nullptr; });
        return qobject_cast<ServerSignInPage*>(navigator->currentPage());
    }
    void signIn(ServerSignInPage* page, const QString& password) {
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(eventually([&] { return page->loginScreen() != nullptr; }));
        LoginScreen* login = page->loginScreen();
        login->emailField()->edit()->clear();
        QTest::keyClicks(login->emailField()->edit(), QStringLiteral("  Ada@Example.com "));
        // Cleared first, so a second attempt on the same form does not append to the earlier
        // password.
        login->passwordField()->edit()->clear();
        QTest::keyClicks(login->passwordField()->edit(), password);
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
    }
    // Dialogs are windows of their own, so they are found among the application's top-level
    // widgets and not below the main window. It does not wait; callers poll it.
    template <typename T> static T* shownTopLevel() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible()) {
                return t;
            }
        }
        return nullptr;
    }
    // Unlike shownTopLevel, this one waits. It returns null when no dialog turns up in time.
    ConfirmDialog* confirmDialog() {
        ConfirmDialog* found = nullptr;
        eventually([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<ConfirmDialog*>(w); d && d->isVisible()) {
                    found = d;
                }
            }
            return found != nullptr;
        });
        return found;
    }
    void answer(bool yes) {
        ConfirmDialog* dialog = confirmDialog();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(yes ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
    }
    // Nothing of a server session is left: no token stored, no keys in memory.
    void expectNoSession() {
        // Only the access token is waited for. The checks after it run at once, so the refresh
        // token and the keys must be gone by the time the access token is.
        ASSERT_TRUE(eventually([&] { return !store->values.contains("access_token"); }));
        EXPECT_FALSE(store->values.contains("refresh_token"));
        EXPECT_FALSE(c().read(CryptoProvider)->isUnlocked());
        EXPECT_FALSE(c().read(CryptoProvider)->hasMasterKey());
        EXPECT_EQ(store->values.value("vault_mode"), "standalone");
    }
    QStringList peerOpened(const std::vector<std::string>& sealed) {
        nlohmann::json texts = nlohmann::json::array();
        for (const std::string& t : sealed) {
            texts.push_back(t);
        }
        // The key and the sealed texts go to a separate Python program, so a fault shared by the
        // app's own sealing and opening cannot hide here.
        const nlohmann::json opened =
            runPeer("vault_crypto_peer.py", {"open-encstrings"},
                    {{"key", s_account->userKeyHex.toStdString()}, {"texts", texts}});
        QStringList out;
        for (const auto& t : opened) {
            out << QString::fromStdString(t.get<std::string>());
        }
        return out;
    }
    // Sealed outside the app, so the Secrets Manager has to open data that it did not write
    // itself.
    std::string peerSealed(const QString& text) {
        const nlohmann::json sealed =
            runPeer("vault_crypto_peer.py", {"seal-texts"},
                    {{"key", s_account->userKeyHex.toStdString()}, {"texts", {text.toStdString()}}});
        return sealed.at(0).get<std::string>();
    }

    // After a confirmed migration: the settings close, the server vault opens signed in on the
    // migrated items with their folder, and the session is the server mode's own.
    void expectLandedInServerVault() {
        // A depth of one means that the settings and the sign-in page are gone and just the home
        // page is left.
        ASSERT_TRUE(eventually([&] { return navigator->depth() == 1; }));
        EXPECT_EQ(store->values.value("vault_mode"), "server");
        VaultItemListModel* list = nullptr;
        QStringList names;
        ASSERT_TRUE(eventually(
            [&] {
                // The model is looked up and the names collected again at each try, because the
                // home page may be replaced while the vault is still loading.
                list = window->findChild<VaultItemListModel*>();
                names.clear();
                for (int r = 0; list != nullptr && r < list->rowCount(); ++r) {
                    const QModelIndex i = list->index(r, 0);
                    // Rows without an id are not items and are left out of the comparison.
                    if (!list->data(i, VaultItemListModel::IdRole).toString().isEmpty()) {
                        names << list->data(i, Qt::DisplayRole).toString();
                    }
                }
                // Sorted so that the order in the list does not matter.
                names.sort();
                return names == QStringList{"Alpha", "Beta", "Gamma"};
            },
            30000))
            << names.join(u',').toStdString();
        auto* folderTree = window->findChild<FolderTreeView*>(QStringLiteral("folderTree"));
        ASSERT_NE(folderTree, nullptr);
        EXPECT_TRUE(folderTree->folderModel()->indexOfPath(QStringLiteral("Work")).isValid());
        // The session opened for the migration carries on, so the server vault must not ask for
        // another login.
        EXPECT_EQ(window->findChildren<LoginScreen*>().size(), 0);
        EXPECT_TRUE(store->values.contains("access_token"));
        EXPECT_FALSE(c().read(BorrowedServerSessionProvider)->isBorrowed());
        // What reached the server opens with the account's key in an independent implementation.
        std::vector<std::string> sealed;
        // Item and folder names are gathered into one list and sorted after opening, which is why
        // "Work" stands beside the three items in the expected names.
        for (const auto& item : acceptedItems) {
            sealed.push_back(item.at("name").get<std::string>());
        }
        for (const auto& [id, name] : folderNames) {
            sealed.push_back(name);
        }
        QStringList opened = peerOpened(sealed);
        opened.sort();
        EXPECT_EQ(opened, (QStringList{"Alpha", "Beta", "Gamma", "Work"}));
    }

    // The account's Secrets Manager: project "Deploy" with its secret DB_PASSWORD.
    void addDeployProject() {
        account->addSecretsProject(
            {{"Id", "p1"}, {"Name", peerSealed("Deploy")}, {"UpdatedAt", "2026-01-01T00:00:00Z"}});
        // ProjectId ties the secret to the project above. Name, key and value are sealed, while
        // the ids and the date travel in the open.
        account->addSecretItem({{"Id", "s1"},
                                {"ProjectId", "p1"},
                                {"Key", peerSealed("DB_PASSWORD")},
                                {"Value", peerSealed("hunter2")},
                                {"Note", nullptr}});
    }

    // The migration tile's subtitles while the run goes on.
    QStringList* recordSubtitles() {
        // The caller owns the list and has to keep it until the hub section is gone. The section
        // is the connection's context, so its destruction ends the recording.
        auto* subtitles = new QStringList;
        BackupHubScreen* section = hub();
        QObject::connect(c().read(backupHubControllerProvider).get(), &BackupHubController::changed, section,
                         [subtitles, section] {
                             const QString text = section->migrateTile()->subtitle();
                             // Stores a text only when it differs from the last one, so several
                             // change signals under one subtitle leave a single entry.
                             if (subtitles->isEmpty() || subtitles->back() != text) {
                                 *subtitles << text;
                             }
                         });
        return subtitles;
    }
};

} // namespace

TEST_F(HubSignIn, MigratingSignsInFirstThenCountsUpAndLandsSignedInInTheServerVault) {
    start();
    // Recording starts before the tap. That is how the empty subtitle from before the first count
    // comes to head the list checked below.
    std::unique_ptr<QStringList> subtitles(recordSubtitles());
    tap(hub()->migrateTile());
    ServerSignInPage* page = signInPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(store->values.value("vault_mode"), "standalone"); // the mode stays while signing in
    // The page offers a way back and no second settings page.
    EXPECT_TRUE(page->loginScreen()->showBackButton()->isVisibleTo(page));
    EXPECT_FALSE(page->loginScreen()->settingsButton()->isVisibleTo(page));

    signIn(page, QString::fromLatin1(kPassword));
    // The question comes after the sign-in page has closed, so the settings page is the current
    // one again beneath it.
    ASSERT_NE(confirmDialog(), nullptr);
    EXPECT_EQ(navigator->currentPage(), settings);
    EXPECT_EQ(itemPosts + folderPosts, 0); // nothing is sent before the confirmation
    answer(true);
    expectLandedInServerVault();
    // The count follows the items: three items give three steps, and the folder that is sent along
    // adds none.
    EXPECT_EQ(*subtitles,
              (QStringList{"", "Migrating 1 items…", "Migrating 2 items…", "Migrating 3 items…"}));
    EXPECT_FALSE(c().read(LockStateProvider)->isLocked());
    // The standalone vault is read, not changed.
    EXPECT_TRUE(QFileInfo::exists(standaloneDbPath()));
}

TEST_F(HubSignIn, ASecondStepComesBetweenTheFormAndTheMigrationAndItsBackReturnsToTheForm) {
    start({0});
    tap(hub()->migrateTile());
    ServerSignInPage* page = signInPage();
    signIn(page, QString::fromLatin1(kPassword));
    ASSERT_TRUE(eventually([&] { return page->twoFactorScreen() != nullptr; }));
    // The right password alone has not produced a token; the code is still missing.
    EXPECT_EQ(identity->tokensIssued(), 0);

    // Back on the second step: the form again; back there: the action ends with nothing kept.
    QTest::mouseClick(page->twoFactorScreen()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(
        eventually([&] { return page->loginScreen() != nullptr && page->twoFactorScreen() == nullptr; }));
    QTest::mouseClick(page->loginScreen()->showBackButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return navigator->currentPage() == settings; }));
    EXPECT_EQ(navigator->openDialogCount(), 0);
    expectNoSession();

    tap(hub()->migrateTile());
    // The page from the first round has closed, so its pointer must be replaced before it is used
    // again.
    page = signInPage();
    signIn(page, QString::fromLatin1(kPassword));
    ASSERT_TRUE(eventually([&] { return page->twoFactorScreen() != nullptr; }));
    QTest::keyClicks(page->twoFactorScreen()->codeField()->edit(), QString::fromLatin1(kCode));
    QTest::mouseClick(page->twoFactorScreen()->verifyButton(), Qt::LeftButton);
    // The confirmation comes after the second step, just as it follows the password for an account
    // without one.
    answer(true);
    expectLandedInServerVault();
}

// The page says what the sign-in is for and where, in the user's language; its way back to the
// local vault returns to the hub as its back arrow does, with nothing of a session kept.
TEST_F(HubSignIn, TheSignInPageNamesItsActionAndServerAndLeadsBackToTheHub) {
    start();
    const QString url = server->baseUrl();
    // Each row names its tile by a pointer to member function and is applied to hub() when its
    // turn comes. The server's address differs per run, so it is spliced into the expected
    // sentence.
    const struct {
        const char* language;
        SettingsTile* (BackupHubScreen::*tile)() const;
        QString title, context;
    } cases[] = {
        {"en", &BackupHubScreen::migrateTile, "Migrate to server",
         "Sign in to your account on " + url + " to move the items of your local vault there."},
        {"en", &BackupHubScreen::secretsManagerTile, "Secrets Manager",
         "Sign in to your account on " + url + " to open Secrets Manager."},
        {"de", &BackupHubScreen::migrateTile, "Zum Server migrieren",
         "Melden Sie sich bei Ihrem Konto auf " + url +
             " an, um die Einträge Ihres lokalen Tresors dorthin zu verschieben."},
        {"de", &BackupHubScreen::secretsManagerTile, "Secrets Manager",
         "Melden Sie sich bei Ihrem Konto auf " + url + " an, um den Secrets Manager zu öffnen."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.title.toStdString());
        // Changed while the app runs, so the page opened next has to come up in the new language.
        await(c().read(localeProvider)->set(QString::fromLatin1(row.language)));
        tap((hub()->*row.tile)());
        ServerSignInPage* page = signInPage();
        ASSERT_NE(page, nullptr);
        LoginScreen* login = page->loginScreen();
        EXPECT_EQ(login->title(), row.title);
        EXPECT_TRUE(login->contextLabel()->isVisibleTo(page));
        EXPECT_EQ(login->contextLabel()->text(), row.context);

        auto* back = page->findChild<QPushButton*>("backToLocalVaultButton");
        ASSERT_NE(back, nullptr);
        ASSERT_TRUE(eventually([&] { return back->isVisibleTo(page); }));
        QTest::mouseClick(back, Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return navigator->currentPage() == settings; }));
        // Nobody signed in here; opening the page and leaving it must not store a token or change
        // the vault mode.
        expectNoSession();
        EXPECT_EQ(navigator->openDialogCount(), 0);
    }
}

// A restore through the toolkit's file dialog and the backup's password dialog locks the
// vault: the unlock screen then takes the password from the keyboard at once, as after any
// other lock.
TEST_F(HubSignIn, AfterARestoreTheUnlockScreenTakesThePasswordWithoutAClick) {
    // No server address is saved, because a restore is a local matter.
    start({}, false);
    QTemporaryDir files;
    const QString backup = files.filePath("kelvory_backup.db");
    {
        // The snapshot holds the vault as it is now, so the password it was created with must open
        // it after the restore.
        const QByteArray bytes = await(c().read(standaloneBackupServiceProvider)->snapshotStandaloneVault());
        QFile out(backup);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    window->show();
    // Qt reports a focus widget only while one of its windows is active, so the focus check below
    // needs the window shown and activated.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    tap(hub()->restoreTile());
    answer(true);
    QFileDialog* picker = nullptr;
    // The assignment inside the condition keeps the dialog that was found for the lines after the
    // wait.
    ASSERT_TRUE(eventually([&] { return (picker = shownTopLevel<QFileDialog>()) != nullptr; }));
    picker->selectFile(backup);
    // QFileDialog::accept is protected, so the slot is called by name through the meta object.
    QMetaObject::invokeMethod(picker, "accept");
    MasterPasswordDialog* ask = nullptr;
    ASSERT_TRUE(eventually([&] { return (ask = shownTopLevel<MasterPasswordDialog>()) != nullptr; }));
    QTest::keyClicks(ask->passwordEdit(), kVaultPassword);
    QTest::keyClick(ask->passwordEdit(), Qt::Key_Return);

    StandaloneUnlockScreen* unlock = nullptr;
    ASSERT_TRUE(eventually([&] {
        unlock = window->findChild<StandaloneUnlockScreen*>();
        return unlock != nullptr && unlock->isVisible();
    }));
    // Fetched after the wait, because the unlock screen is made anew once the restore has locked
    // the vault.
    QWidget* field = unlock->passwordEdit();
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    QWidget* focused = QApplication::focusWidget();
    // The keys go to whatever has the focus, not to the field by its pointer, so they land where a
    // user's typing would.
    QTest::keyClicks(focused, kVaultPassword);
    QTest::keyClick(focused, Qt::Key_Return);
    // The vault opening shows that the typed password arrived and that the restored file accepts
    // it.
    EXPECT_TRUE(eventually(
        [&] { return c().read(StandaloneVaultControllerProvider)->loadedStandaloneState().has_value(); }));
}

// Every page of both vault modes, the hub's sign-in page and the Secrets Manager's tabs with
// records in them: no button without a name.
TEST_F(HubSignIn, EveryScreenNamesEachOfItsButtonsForScreenReaders) {
    start();
    addDeployProject();
    window->show();
    // Collected over the whole walk and checked at the end, so one run lists every unnamed button
    // it met instead of stopping at the first.
    QStringList unnamed;
    const auto check = [&](const QString& what) {
        // The tree is walked after the page has settled, since hidden or unfinished parts would be
        // skipped.
        settle();
        for (const QString& button : unnamedButtons(window.get())) {
            unnamed << what + QStringLiteral(": ") + button;
        }
    };
    // Pushes the page, walks it and pops it, leaving the stack as it was. The constraint limits it
    // to route types, whose name then labels the findings.
    const auto page = [&]<PageArguments A>(const A& route) {
        ASSERT_NE(navigator->push(route), nullptr) << routeName<A>().toStdString();
        check(routeName<A>());
        navigator->pop();
    };
    const auto anyId = [&]() -> QString {
        const auto loaded = c().read(StandaloneVaultControllerProvider)->loadedStandaloneState();
        return loaded && !loaded->items.isEmpty() ? loaded->items.first()->id : QString();
    };

    // The local vault, its pages, and the entry screens.
    check(QStringLiteral("settings"));
    // Closes the settings page, so the pointer to it is stale until it is assigned again further
    // down.
    navigator->pop();
    check(QStringLiteral("standalone vault"));
    page(StandaloneItemRoute{.id = anyId()});
    for (const CipherType type : {CipherType::login, CipherType::secureNote, CipherType::card,
                                  CipherType::identity, CipherType::sshKey}) {
        // One editor per item type, because each type brings fields and buttons of its own.
        page(ItemEditorRoute{.type = type, .standalone = true});
    }
    page(PasswordHealthRoute{});
    page(VaultStatisticsRoute{});
    page(CsvImportRoute{});
    page(ExternalImportRoute{});
    page(CloudBackupRoute{});
    page(PrivacyInfoRoute{});
    // From here on the entry screens are pushed as ordinary pages. No stored value has to change
    // to reach them.
    page(OnboardingRoute{});
    page(VaultModeChooserRoute{});
    page(ServerSetupRoute{});
    page(LoginRoute{});
    page(TwoFactorRoute{});
    page(StandaloneCreateRoute{});
    page(StandaloneUnlockRoute{});
    page(RemoteWipedRoute{});

    // The hub's sign-in page, then Secrets Manager's tabs and a project's page.
    settings = qobject_cast<SettingsScreen*>(navigator->push(SettingsRoute{}));
    ASSERT_TRUE(eventually([&] { return hub()->isVisibleTo(settings); }));
    tap(hub()->secretsManagerTile());
    ServerSignInPage* signing = signInPage();
    ASSERT_NE(signing, nullptr);
    check(QStringLiteral("hub sign-in"));
    signIn(signing, QString::fromLatin1(kPassword));
    SecretsManagerShell* shell = nullptr;
    ASSERT_TRUE(
        eventually([&] { return (shell = qobject_cast<SecretsManagerShell*>(navigator->currentPage())); }));
    for (int tab : {0, 1, 2}) {
        QTest::mouseClick(shell->tabButton(tab), Qt::LeftButton);
        // A tab shows its data list only once its records have arrived. Walking it earlier would
        // miss the buttons of the rows.
        ASSERT_TRUE(eventually([&] {
            auto* list = shell->currentContent()->findChild<QWidget*>(QStringLiteral("secretsData"));
            return list != nullptr && list->isVisible();
        }));
        check(QStringLiteral("Secrets Manager tab %1").arg(tab));
    }
    page(ProjectSecretsRoute{.id = QStringLiteral("p1"), .projectName = QStringLiteral("Deploy")});
    // Closing the Secrets Manager ends its session, so the migration below has to sign in afresh.
    navigator->pop();
    expectNoSession();

    // Migrated: the server vault, its pages, and its lock screen.
    tap(hub()->migrateTile());
    // The migration switches the app to server mode, so every page of the local vault has to be
    // walked before it.
    signIn(signInPage(), QString::fromLatin1(kPassword));
    answer(true);
    expectLandedInServerVault();
    check(QStringLiteral("server vault"));
    // The migrated items carry the ids the server gave them, so a detail page needs an id from the
    // accepted items and not one from the local vault.
    const QString serverId = QString::fromStdString(acceptedItems.front().at("id").get<std::string>());
    page(ItemDetailRoute{.id = serverId, .page = true});
    page(ItemEditorRoute{.id = serverId});
    page(SettingsRoute{});
    page(VaultProfilesRoute{});
    page(VaultProfileEditorRoute{});
    page(DevicesRoute{});
    page(EmergencyAccessRoute{});
    page(AuditLogRoute{});
    page(PasswordHealthRoute{});
    // Locked last, because the pages above need the open vault.
    c().read(LockStateProvider)->lockVault();
    ASSERT_TRUE(eventually([&] {
        auto* lock = window->findChild<LockScreen*>();
        return lock != nullptr && lock->isVisible();
    }));
    check(QStringLiteral("lock screen"));

    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u'\n').toStdString();
}

TEST_F(HubSignIn, AWrongPasswordOrACancelAtAnyStepSendsNothingAndKeepsNoToken) {
    start();
    // Wrong password: the form says so and stays; nothing is sent.
    tap(hub()->migrateTile());
    ServerSignInPage* page = signInPage();
    signIn(page, QStringLiteral("not the password"));
    // Waiting for the message also makes sure that the refused sign-in has finished before the
    // counters and the store are checked.
    ASSERT_TRUE(eventually([&] { return snack() == "Invalid email or password"; }));
    EXPECT_EQ(navigator->currentPage(), page);
    EXPECT_EQ(itemPosts + folderPosts, 0);
    EXPECT_FALSE(store->values.contains("access_token"));

    // Escape on the form ends the action.
    page->loginScreen()->passwordField()->edit()->setFocus();
    // Sent to the sign-in page, which has to treat Escape as leaving it.
    QTest::keyClick(page, Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return navigator->currentPage() == settings; }));
    expectNoSession();

    // Signed in, then the confirmation refused: the session opened for it goes.
    tap(hub()->migrateTile());
    signIn(signInPage(), QString::fromLatin1(kPassword));
    ASSERT_NE(confirmDialog(), nullptr);
    // Shows that a session really was opened. Without this the check after the refusal could pass
    // on a sign-in that never happened.
    EXPECT_TRUE(store->values.contains("access_token"));
    answer(false);
    expectNoSession();
    EXPECT_EQ(itemPosts + folderPosts, 0);
    // A tile left busy after a refusal would not offer the action again.
    EXPECT_FALSE(hub()->migrateTile()->isBusy());
    EXPECT_TRUE(
        std::holds_alternative<StandaloneVaultLoaded>(c().read(StandaloneVaultControllerProvider)->state()));
}

TEST_F(HubSignIn, AFailedMigrationEndsTheSessionItOpenedAndTheNextRunSignsInAgain) {
    // Refuses the second item posted to the server, so the run fails partway. The items that
    // start() saves go to the local vault and are not counted.
    refuseItemAt = 2;
    start();
    tap(hub()->migrateTile());
    signIn(signInPage(), QString::fromLatin1(kPassword));
    answer(true);
    ASSERT_TRUE(eventually([&] { return snack().startsWith("Migration failed"); }));
    // The session was opened for this run alone, so a failure has to end it just as a refusal
    // does.
    expectNoSession();
    EXPECT_EQ(navigator->currentPage(), settings);

    // Zero refuses nothing, so the second run can complete.
    refuseItemAt = 0;
    tap(hub()->migrateTile());
    signIn(signInPage(), QString::fromLatin1(kPassword));
    answer(true);
    ASSERT_TRUE(eventually([&] { return navigator->depth() == 1; }));
    EXPECT_EQ(store->values.value("vault_mode"), "server");
    EXPECT_TRUE(store->values.contains("access_token"));
    // After success the keys stay in memory: the session now belongs to the server mode.
    EXPECT_TRUE(c().read(CryptoProvider)->isUnlocked());
}

TEST_F(HubSignIn, SecretsManagerListsTheAccountsSecretsAndItsCloseEndsTheSession) {
    start();
    addDeployProject();
    tap(hub()->secretsManagerTile());
    signIn(signInPage(), QString::fromLatin1(kPassword));
    SecretsManagerShell* shell = nullptr;
    ASSERT_TRUE(
        eventually([&] { return (shell = qobject_cast<SecretsManagerShell*>(navigator->currentPage())); }));
    // Looks through the labels that are showing. An ElidedLabel may draw a shortened text, so its
    // full text is compared instead of what fits on the screen.
    const auto labelsShown = [&](const QString& text) {
        for (QLabel* label : shell->findChildren<QLabel*>()) {
            const auto* line = qobject_cast<ElidedLabel*>(label);
            if (label->isVisibleTo(shell) && (line != nullptr ? line->fullText() : label->text()) == text) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return labelsShown("Deploy"); }));
    // The projects are listed on the first tab and their secrets on this one.
    QTest::mouseClick(shell->tabButton(1), Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return labelsShown("DB_PASSWORD"); }));
    EXPECT_EQ(store->values.value("vault_mode"), "standalone");

    // Popping the shell is its close: leaving the page has to end the session without a further
    // step.
    navigator->pop();
    expectNoSession();
    EXPECT_FALSE(c().read(BorrowedServerSessionProvider)->isBorrowed());
    EXPECT_EQ(navigator->currentPage(), settings);
    // Nothing of the session is left in the app's private temporary folder either.
    QStringList left;
    // Covers hidden and system files and those in subfolders, so a leftover cannot escape by its
    // name or its place.
    for (QDirIterator it(app_paths::appTempDirPath(), QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        left << it.next();
    }
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

TEST_F(HubSignIn, ABorrowedSessionEndsWhenTheStandaloneVaultLocksAndAtQuit) {
    start();
    // Run twice, once for each way the session can end. The token check makes sure that there is a
    // session to end.
    const auto openSecrets = [&] {
        tap(hub()->secretsManagerTile());
        signIn(signInPage(), QString::fromLatin1(kPassword));
        ASSERT_TRUE(eventually([&] { return qobject_cast<SecretsManagerShell*>(navigator->currentPage()); }));
        ASSERT_TRUE(store->values.contains("access_token"));
    };
    openSecrets();
    // Locks while the Secrets Manager is still open, so the session has to end without that page
    // being closed by the user.
    c().read(StandaloneVaultControllerProvider)->lockStandaloneVault();
    expectNoSession();

    // The second half needs an open vault again and, because the lock took the old one away, a new
    // settings page to start from.
    await(c().read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(kVaultPassword));
    ASSERT_TRUE(
        eventually([&] { return c().read(StandaloneVaultControllerProvider)->loadedStandaloneState(); }));
    settings = qobject_cast<SettingsScreen*>(navigator->push(SettingsRoute{}));
    openSecrets();
    // The app's quit: awaited before the event loop ends.
    QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit)
        .invoke(QCoreApplication::instance(), Qt::DirectConnection);
    // Checked without waiting: the direct call above returns only after the connected slots have
    // run, so the token has to be gone by then.
    EXPECT_FALSE(store->values.contains("access_token"));
    EXPECT_FALSE(c().read(CryptoProvider)->isUnlocked());
}

// A kill while a session is borrowed runs none of its ends: the next start in standalone mode
// deletes its tokens before anything can sign in with them (the lock screen of a switch to the
// server mode would unlock the account's keys from them with the password alone). A run killed
// just after a migration made the session the server mode's own keeps it.
TEST_F(HubSignIn, TheTokensAKilledAppLeftOfABorrowedSessionGoAtTheNextStandaloneStart) {
    start();
    tap(hub()->secretsManagerTile());
    signIn(signInPage(), QString::fromLatin1(kPassword));
    ASSERT_TRUE(eventually([&] { return qobject_cast<SecretsManagerShell*>(navigator->currentPage()); }));
    ASSERT_TRUE(store->values.contains("access_token"));
    // A copy of the store in the middle of the session, which is what a killed app would leave on
    // disk. The clean ending that follows does not alter it.
    const QMap<QString, QString> killedWhileBorrowed = store->values;
    navigator->pop();
    expectNoSession();

    // Both starts use the same leftover values and differ in the stored mode alone, so the mode
    // decides whether the tokens go or stay.
    for (const char* mode : {"standalone", "server"}) {
        SCOPED_TRACE(mode);
        // The usual order of teardown, start-up before window, leaves launch() nothing to replace.
        startup.reset();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Put back after the old app is gone, so nothing that app does while closing can change
        // the values the next start reads.
        store->values = killedWhileBorrowed;
        store->values.insert("vault_mode", QString::fromLatin1(mode));
        launch();
        const auto auth = c().read(AuthStateProvider);
        // The mark for a borrowed session is cleared in both modes, whether its tokens are deleted
        // or kept.
        ASSERT_TRUE(eventually([&] { return !store->values.contains("server_tokens_borrowed"); }));
        if (QLatin1String(mode) == QLatin1String("standalone")) {
            ASSERT_TRUE(eventually([&] { return !store->values.contains("access_token"); }));
            EXPECT_FALSE(store->values.contains("refresh_token"));
            // The state has no value until the session has been read, so this wait comes before
            // the dereference.
            ASSERT_TRUE(eventually([&] { return auth->state().has_value(); }));
            EXPECT_TRUE(std::holds_alternative<SignedOutState>(*auth->state()));
            // The server mode chosen now asks for the account's sign-in.
            await(storeVaultMode(c(), QStringLiteral("server")));
            ASSERT_TRUE(eventually([&] {
                auto* login = window->findChild<LoginScreen*>();
                return login != nullptr && login->isVisible();
            }));
            // A lock screen here would mean that the deleted session is still being offered for
            // unlocking.
            EXPECT_EQ(window->findChild<LockScreen*>(), nullptr);
        } else {
            // In server mode the kept tokens still count as a sign-in, so the user meets the lock
            // screen and not the login.
            ASSERT_TRUE(eventually([&] {
                auto* lock = window->findChild<LockScreen*>();
                return lock != nullptr && lock->isVisible();
            }));
            EXPECT_TRUE(store->values.contains("access_token"));
            EXPECT_TRUE(std::holds_alternative<SignedInState>(*auth->state()));
        }
        // In neither mode does a start bring the keys back into memory by itself; the password is
        // still needed.
        EXPECT_FALSE(c().read(CryptoProvider)->isUnlocked());
    }
}

// The server vault's first sync after a migration may still wait for its reply when the app
// is taken down; that reply ends it later, and nothing of the app that went may be touched then.
TEST_F(HubSignIn, ASyncStillAwaitedWhenTheAppGoesEndsWithoutReachingIt) {
    start();
    // Replaces the reply that start() set up, so the first sync after the migration stays open.
    server->route(QStringLiteral("GET"), QStringLiteral("/api/sync"), FakeReply::hangForever());
    tap(hub()->migrateTile());
    signIn(signInPage(), QString::fromLatin1(kPassword));
    answer(true);
    // Waits until the request has reached the server. Taking the app down earlier would leave no
    // reply outstanding.
    ASSERT_TRUE(eventually([&] { return !server->requestsTo(QStringLiteral("/api/sync")).empty(); }, 30000));
    startup.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The held request's connection closes with the server: its reply ends now.
    account.reset();
    // Goes after the account server, whose authorisation check calls into it, and before the
    // server it was built on.
    identity.reset();
    server.reset();
    // Leaves time for the ended reply to be delivered with the app gone. There is nothing to
    // compare; the test passes if running those late handlers does no harm.
    QTest::qWait(1500);
}

// Without an address the page itself says why nothing opened, beside the way to set one, long
// after the snack bar has gone; with an address set the hint goes.
TEST_F(HubSignIn, WithoutAServerAddressTheHintLeadsToTheServerSetupAndBack) {
    start({}, false);
    // The hint is not there from the start. It appears once an action has found no address.
    EXPECT_FALSE(hub()->serverHint()->isVisibleTo(settings));
    tap(hub()->migrateTile());
    ASSERT_TRUE(eventually([&] { return hub()->serverHint()->isVisibleTo(settings); }));
    EXPECT_EQ(navigator->openDialogCount(), 0);
    EXPECT_EQ(hub()->serverHint()->findChild<QLabel*>("serverHintText")->text(),
              "No server configured. Set up a server first.");
    EXPECT_EQ(hub()->serverSetupButton()->text(), "Server setup");
    // With the snack bar gone, only the hint on the page is left to lead to the setup.
    window->findChild<SnackBarHost*>()->dismiss();
    QTest::mouseClick(hub()->serverSetupButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return qobject_cast<ServerSetupScreen*>(navigator->currentPage()); }));
    navigator->pop();
    EXPECT_TRUE(hub()->serverHint()->isVisibleTo(settings)); // still none set

    tap(hub()->secretsManagerTile());
    ASSERT_TRUE(eventually([&] { return snack() == "No server configured. Set up a server first."; }));
    EXPECT_EQ(navigator->currentPage(), settings);
    // The second way to the setup is the button inside the snack bar, reached here through the
    // other tile.
    auto* action = window->findChild<SnackBarHost*>()->findChild<QPushButton*>();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Server setup");
    QTest::mouseClick(action, Qt::LeftButton);
    ServerSetupScreen* setup = nullptr;
    ASSERT_TRUE(
        eventually([&] { return (setup = qobject_cast<ServerSetupScreen*>(navigator->currentPage())); }));
    EXPECT_TRUE(setup->backButton()->isVisibleTo(setup));
    window->show();
    // Compares the order in which Tab visits the fields and buttons with this list; an empty
    // result means they agree. The window is shown first for it.
    EXPECT_EQ(tabChainMismatch({setup->internalField()->edit(), setup->lanPanel()->scanButton(),
                                setup->externalField()->edit(), setup->pinField()->edit(),
                                setup->testButton(), setup->saveButton()}),
              QString());
    QTest::keyClicks(setup->internalField()->edit(), server->baseUrl());
    QTest::mouseClick(setup->saveButton(), Qt::LeftButton);
    // Saving closes the setup by itself and leads back to where the user came from.
    ASSERT_TRUE(eventually([&] { return navigator->currentPage() == settings; }));
    EXPECT_EQ(store->values.value("server_internal_url"), server->baseUrl());
    // Saving an address does not switch the app to server mode; the local vault stays the chosen
    // one.
    EXPECT_EQ(store->values.value("vault_mode"), "standalone");
    EXPECT_TRUE(eventually([&] { return !hub()->serverHint()->isVisibleTo(settings); }));
}

TEST_F(HubSignIn, Screenshots) {
    // Two providers, so the picture of the second step taken at the end shows an account with more
    // than one method.
    start({0, 1});
    for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        for (const char* language : {"en", "de"}) {
            await(c().read(themeModeProvider)->set(theme));
            await(c().read(localeProvider)->set(QString::fromLatin1(language)));
            const QString suffix = QStringLiteral("_%1_%2").arg(theme == ThemeMode::dark ? "dark" : "light",
                                                                QString::fromLatin1(language));
            // Two themes, two languages and two tiles give eight pictures, with names such as
            // hub_sign_in_secrets_dark_de.
            for (const auto& [tile, name] :
                 {std::pair{&BackupHubScreen::migrateTile, "hub_sign_in_migration"},
                  std::pair{&BackupHubScreen::secretsManagerTile, "hub_sign_in_secrets"}}) {
                tap((hub()->*tile)());
                ServerSignInPage* page = signInPage();
                ASSERT_NE(page, nullptr);
                settle();
                saveScreenshot(*window, QString::fromLatin1(name) + suffix);
                // Back to the settings page before the next picture, because the next tap needs
                // the hub in front.
                page->cancel();
                ASSERT_TRUE(eventually([&] { return navigator->currentPage() == settings; }));
            }
        }
    }
    // The loops end in dark and German, so both are set back for a picture whose name says light
    // and en.
    await(c().read(themeModeProvider)->set(ThemeMode::light));
    await(c().read(localeProvider)->set(QStringLiteral("en")));
    tap(hub()->migrateTile());
    ServerSignInPage* page = signInPage();
    signIn(page, QString::fromLatin1(kPassword));
    ASSERT_TRUE(eventually([&] { return page->twoFactorScreen() != nullptr; }));
    settle();
    saveScreenshot(*window, QStringLiteral("hub_two_step_light_en"));
}

// The hint on the settings page where the data hub's actions found no server.
TEST_F(HubSignIn, ScreenshotsOfTheServerHint) {
    // Without an address the tap below brings up the hint instead of the sign-in page.
    start({}, false);
    for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        for (const char* language : {"en", "de"}) {
            await(c().read(themeModeProvider)->set(theme));
            await(c().read(localeProvider)->set(QString::fromLatin1(language)));
            tap(hub()->migrateTile());
            // Waits for the hint in the first round. Nothing saves an address later, so it is
            // still there when the theme and language change.
            ASSERT_TRUE(eventually([&] { return hub()->serverHint()->isVisibleTo(settings); }));
            // The snack bar comes up with the same tap and would otherwise be in the picture.
            window->findChild<SnackBarHost*>()->dismiss();
            settle();
            saveScreenshot(*window, QStringLiteral("hub_server_hint_%1_%2")
                                        .arg(theme == ThemeMode::dark ? "dark" : "light",
                                             QString::fromLatin1(language)));
        }
    }
}
