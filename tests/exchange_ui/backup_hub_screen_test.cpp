// The backup and data hub inside the real settings page, over a real standalone vault file:
// backup, restore, migration and the switch to server mode driven with QTest input.
#include "tests/exchange_ui/exchange_ui_fixture.h"
#include "tests/support/creates_kept.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/generated_vault.h"
#include "tests/support/screenshots.h"
#include "tests/support/tool_process.h"

#include "exchange/backup/backup_hub_controller.h"
#include "exchange/backup/standalone_backup_service.h"
#include "exchange/ui/backup_hub_screen.h"

#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/labels.h"
#include "shell/entry/standalone_unlock_screen.h"
#include "shell/routes.h"
#include "shell/settings/settings_screen.h"

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/db_crypto_init.h"
#include "platform/crypto/secure_random.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/vault_mode.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <set>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// SetUp creates the vault with this password, so a backup taken in a test opens with it too and
// the restore tests can queue it as the right answer.
const QString kHubPassword = QStringLiteral("hub master passphrase");

// Each test starts from the same state: an unlocked standalone vault holding the one item "Alpha",
// with the settings page on top of the navigator. The tests drive the hub's tiles by mouse and
// read the outcome from the snack, the vault's state and the fake file dialogs. The ASSERTs in the
// void helpers leave only the helper, so a test goes on after such a failure.
class BackupHubTest : public ExchangeScreenTest {
protected:
    SettingsScreen* screen = nullptr;

    void SetUp() override {
        ExchangeScreenTest::SetUp();
        QDir().mkpath(dir.filePath("tmp")); // the system's temporary folder, where backups are made
        await(container->read(StandaloneUnlockNotifierProvider)->createStandaloneVault(kHubPassword));
        // Creating the vault also has to leave it unlocked, or the save below would have no open
        // vault to write to. A fatal failure in SetUp makes GoogleTest skip the test's body.
        ASSERT_TRUE(std::holds_alternative<StandaloneUnlockDone>(
            container->read(StandaloneUnlockNotifierProvider)->state()));
        // This is the baseline the tests count from: one row in a fresh backup, and "Alpha" alone
        // in the stored names until a test adds more.
        await(vault().saveStandaloneItem(noteItem({}, "Alpha", "a")));
        // The hub's section is registered before the page is constructed, so the page finds it in
        // the registry however early it looks.
        registerExchangeSettings(*container->read(settingsRegistryProvider), *container);
        screen = new SettingsScreen(*container);
        navigator->push(screen);
        settle();
    }

    // Looks the hub up again on each call and gives null if the page has none. A hidden hub is
    // found as well, so whether the user can see it has to be checked with seen().
    BackupHubScreen* hub() { return screen->findChild<BackupHubScreen*>(); }

    void tap(QWidget* tile) {
        ASSERT_NE(tile, nullptr);
        // The point is relative to the tile: 8 pixels from its left edge at half its height, so
        // (8, 28) for a tile 56 high. That works for any width and keeps clear of whatever sits at
        // the right end.
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(8, tile->height() / 2));
        settle();
    }

    // Polls until a confirm dialog is visible. It searches the top-level windows first and then
    // the children of the main window, so it works whether the dialog is a window of its own or
    // embedded. The result is null if none turned up, which the caller has to check.
    ConfirmDialog* openConfirm() {
        ConfirmDialog* found = nullptr;
        eventually([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<ConfirmDialog*>(w); d && d->isVisible()) {
                    found = d;
                }
            }
            if (found == nullptr) {
                found = window->findChild<ConfirmDialog*>();
            }
            return found != nullptr && found->isVisible();
        });
        return found;
    }

    void answerConfirm(bool yes) {
        ConfirmDialog* dialog = openConfirm();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(yes ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
        // The answer sets off further work, so the event loop runs here before the caller checks
        // what followed.
        settle();
    }

    // Any text satisfies this, including a message still on show from an earlier step. A test that
    // waits for a second message has to dismiss the first one before.
    void waitForSnack() {
        ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    }
};

} // namespace

TEST_F(BackupHubTest, TheHubShowsItsTilesForTheStandaloneVaultAndNoTraceInServerMode) {
    ASSERT_NE(hub(), nullptr);
    EXPECT_TRUE(seen(hub()));
    EXPECT_EQ(find<SectionHeader>(hub(), "backupHubHeader")->title(), "Local vault");
    EXPECT_EQ(hub()->backupTile()->title(), "Backup vault");
    EXPECT_EQ(hub()->restoreTile()->title(), "Restore vault");
    EXPECT_EQ(hub()->cloudTile()->title(), "Cloud Backup");
    EXPECT_EQ(hub()->migrateTile()->title(), "Migrate to server");
    EXPECT_EQ(hub()->switchTile()->title(), "Switch to server mode");
    EXPECT_EQ(hub()->secretsManagerTile()->title(), "Secrets Manager");

    // Secrets Manager needs the server account: without a server only the hint shows.
    addPlaceholderRoutes(routes);
    tap(hub()->secretsManagerTile());
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "No server configured. Set up a server first.");
    // The routes were registered above, so staying on the settings page means the hint took the
    // place of the navigation, not that a route was missing.
    EXPECT_EQ(navigator->currentPage(), screen);

    // The write is awaited before the provider is invalidated, because the invalidated provider
    // reads the mode again and must find "server". Until isLoading() turns false the new value is
    // not there to check.
    await(writeVaultModeChecked(container->read(SecureStorageProvider), "server"));
    container->invalidate(vaultModeProvider);
    ASSERT_TRUE(eventually([&] { return !container->read(vaultModeProvider)->isLoading(); }));
    settle();
    EXPECT_FALSE(seen(hub()));
    QWidget* section = screen->findChild<QWidget*>("backupHubSection");
    ASSERT_NE(section, nullptr);
    // Hiding the hub is not enough: its section is still in the page, and a height of 0 shows that
    // it leaves no gap there.
    EXPECT_EQ(section->sizeHint().height(), 0);
}

TEST_F(BackupHubTest, TheBackupTileSavesAFileTheSqliteToolReadsAndADismissedDialogSaysNothing) {
    const QString path = files.filePath("hub.db");
    // The fake save dialog returns this path as the user's choice. An empty optional, as after the
    // reset() below, stands for a dialog that was dismissed.
    saveDialog->answer = path;
    tap(hub()->backupTile());
    waitForSnack();
    EXPECT_EQ(snack(), "Backup saved to " + path);
    EXPECT_FALSE(hub()->backupTile()->isBusy());
    // The sqlite3 tool opens the file read-only in a process of its own, so the check does not
    // depend on the app's database code. "ok" answers the integrity check and 1 is the count of
    // items, "Alpha" alone.
    const ToolResult check =
        runTool("sqlite3", {"-readonly", path, "PRAGMA integrity_check; SELECT count(*) FROM items;"});
    EXPECT_EQ(check.out, "ok\n1\n");

    // The first message has to go, or the check for an empty snack at the end would find it.
    snackBars->dismiss();
    saveDialog->answer.reset();
    tap(hub()->backupTile());
    // No message will come to wait for, so the end is told by other signs: the dialog was asked
    // twice, once for each tap, and the tile is free again.
    ASSERT_TRUE(eventually([&] { return saveDialog->asked.size() == 2 && !hub()->backupTile()->isBusy(); }));
    settle();
    EXPECT_EQ(snack(), "");
}

TEST_F(BackupHubTest, RestoringAFileThatIsNoBackupSaysSoAndLeavesTheVaultOpen) {
    // Refused at the question: no file is asked for.
    tap(hub()->restoreTile());
    answerConfirm(false);
    EXPECT_TRUE(openDialog->asked.isEmpty());

    // A dismissed file dialog restores nothing and says nothing.
    tap(hub()->restoreTile());
    answerConfirm(true);
    // The size is 1 and not 2 because the restore refused at the question above never got as far
    // as the file dialog.
    ASSERT_TRUE(eventually([&] { return openDialog->asked.size() == 1; }));
    settle();
    EXPECT_EQ(openDialog->asked.first(), "select_vault_backup / db");
    EXPECT_EQ(snack(), "");

    // The name ends in .db like a real backup, so it is the content that gets the file refused.
    openDialog->answer = writeFile("notes.db", "not a database at all\n");
    tap(hub()->restoreTile());
    answerConfirm(true);
    waitForSnack();
    EXPECT_EQ(snack(), "Restore failed: The file is not a Kelvory vault backup.");
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(vault().state()));
    EXPECT_EQ(storedNames(), QStringList{"Alpha"});
    EXPECT_TRUE(recorded.calls.isEmpty()); // no password was asked for
}

TEST_F(BackupHubTest, ARestoreAsksForTheBackupsPasswordThenLocksTheRestoredVault) {
    saveDialog->answer = files.filePath("before.db");
    // The backup is made through the service and not the tile, so no message of the tile is on
    // show when the test waits for the restore's.
    await(container->read(standaloneBackupServiceProvider)->backupStandaloneVault());
    // "Later" is saved after the backup was made. If it is gone after the restore, the vault's
    // content was really replaced.
    await(vault().saveStandaloneItem(noteItem({}, "Later", "l")));

    openDialog->answer = files.filePath("before.db");
    // The fake password dialog gives these answers in turn. The first is refused and the second
    // accepted, which gives the verdicts {false, true} below: one wrong password does not end the
    // restore.
    recorded.dialogPasswords = {"not it", kHubPassword};
    tap(hub()->restoreTile());
    answerConfirm(true);
    waitForSnack();
    EXPECT_EQ(snack(), "Vault restored successfully. Please unlock it.");
    EXPECT_EQ(recorded.dialogVerdicts, (std::vector<bool>{false, true}));
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(vault().state()));
    EXPECT_FALSE(hub()->restoreTile()->isBusy());

    // The home shows the unlock screen once the vault locks, and the hub's message is gone
    // with the settings: the unlock screen says it, and which password opens the vault now.
    const auto restoreNotice = [&](const char* lang) {
        language.set(lang);
        // Each call builds a new unlock screen, so it shows what holds at that moment: the notice
        // after the restore, nothing after the vault was opened once.
        auto* unlock = new StandaloneUnlockScreen(*container);
        navigator->push(unlock);
        settle();
        auto* text = unlock->findChild<QLabel*>("restoreNoticeText");
        // The text is copied before the pop, as the label must not be touched once its page has
        // been taken down. A missing or hidden label counts as no notice and gives an empty
        // string.
        const QString shown = text && text->isVisible() ? text->text() : QString();
        navigator->pop();
        settle();
        return shown;
    };
    EXPECT_EQ(restoreNotice("en"), "Vault restored successfully. Please unlock it.\n"
                                   "The master password of the backup now opens this vault.");
    // The second language shows that the notice is worded for the current language and is not the
    // English sentence kept from the restore.
    EXPECT_EQ(restoreNotice("de"), "Tresor erfolgreich wiederhergestellt. Bitte entsperren Sie ihn.\n"
                                   "Dieser Tresor öffnet sich jetzt mit dem Master-Passwort der Sicherung.");

    // Unlocking does two things here: it proves that the restored file opens with the backup's
    // password, and it uses up the notice, which the last check relies on.
    await(container->read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(kHubPassword));
    EXPECT_EQ(storedNames(), QStringList{"Alpha"});
    // Open again, the restore is no news: the next lock says nothing of it.
    vault().lockStandaloneVault();
    EXPECT_EQ(restoreNotice("en"), "");
}

TEST_F(BackupHubTest, ABackupWithADamagedRowSaysHowManyRowsCannotBeReadAndKeepsTheVaultOpen) {
    await(vault().saveStandaloneItem(noteItem({}, "Beta", "b")));
    saveDialog->answer = files.filePath("damaged.db");
    await(container->read(standaloneBackupServiceProvider)->backupStandaloneVault());
    // One row's text cut short by the sqlite3 tool: the file is still a sound database.
    const ToolResult cut = runTool(
        "sqlite3", {files.filePath("damaged.db"),
                    "UPDATE items SET enc_json = substr(enc_json, 1, length(enc_json) - 4) WHERE rowid = "
                    "(SELECT min(rowid) FROM items); PRAGMA quick_check;"});
    // The "ok" is quick_check's answer after the update. The damage is in one row's text and not
    // in the file's structure, so the restore has to read the rows to notice it.
    ASSERT_EQ(cut.out, "ok\n");

    openDialog->answer = files.filePath("damaged.db");
    // The password is the right one, which leaves the cut row as the only reason to refuse.
    recorded.dialogPasswords = {kHubPassword};
    tap(hub()->restoreTile());
    answerConfirm(true);
    waitForSnack();
    // The backup holds two rows, "Alpha" and "Beta", and the update cut the one with the lowest
    // rowid, hence 1 of 2.
    EXPECT_EQ(snack(), "Restore failed: the backup has items or folders that cannot be read (1 of 2). "
                       "Nothing was restored; your vault is unchanged.");
    EXPECT_TRUE(snackBars->isError());
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(vault().state()));
    // The cut was made in the backup file alone, so both items must still be readable in the vault
    // itself.
    EXPECT_EQ(storedNames(), (QStringList{"Alpha", "Beta"}));
}

TEST_F(BackupHubTest, MigratingWithoutAServerShowsOnlyTheHint) {
    tap(hub()->migrateTile());
    waitForSnack();
    EXPECT_EQ(snack(), "No server configured. Set up a server first.");
    // The missing server is noticed before the question is put, so the user is not asked to
    // confirm a move that cannot start.
    EXPECT_EQ(navigator->openDialogCount(), 0);
}

namespace {

// The hub with a server account to migrate to: its address in the settings, signed in with
// the account's keys in memory, and a fake server that keeps the folders and items it is sent.
class BackupHubMigrationTest : public BackupHubTest, public CreatesKept {
protected:
    FakeVaultServer server;
    GeneratedVault account = generateVault(0);
    // The test and the app share this object. What the app encrypts for the server can therefore
    // be decrypted here with the same user key.
    std::shared_ptr<Crypto> crypto = std::make_shared<Crypto>();

    void SetUp() override {
        // Stored values and overrides are set before the base SetUp, which already reads providers
        // and builds the settings page. Added later, they would miss what has been read by then.
        store->values.insert("server_internal_url", server.baseUrl());
        store->values.insert("access_token", accessTokenFor("user-1"));
        // The master key goes in first, because the account's protected user key is unlocked with
        // it.
        crypto->setMasterKey(account.masterKey);
        crypto->unlockUserKey(account.protectedKey);
        extraOverrides.push_back(ProviderOverride::withValue(CryptoProvider, crypto));
        extraOverrides.push_back(ProviderOverride::withValue(
            DbCryptoProvider, std::make_shared<DbCrypto>(crypto::secureRandomKey(32))));
        // Going through text turns the reply into a plain nlohmann::json, whichever JSON type the
        // generated account uses.
        serveCreatesOn(server, nlohmann::json::parse(account.reply.dump()));
        BackupHubTest::SetUp();
    }

    // Text that cannot be decrypted becomes "?", so it shows up as a wrong name in a comparison
    // instead of ending the test.
    QString decrypted(const nlohmann::json& value) const {
        return crypto->decryptString(QString::fromStdString(value.get<std::string>())).value_or("?");
    }
};

} // namespace

TEST_F(BackupHubMigrationTest, AConfirmedMigrationCountsItsItemsUpThenReadsTheModeAgainAndClosesTheSettings) {
    // The folder comes first because the item filed in it needs its id.
    const VaultFolder work = await(vault().createStandaloneFolder("Work"));
    VaultItem filed = noteItem({}, "Beta", "b");
    filed.folderId = work.id;
    await(vault().saveStandaloneItem(filed));
    await(vault().saveStandaloneItem(noteItem({}, "Gamma", "c")));
    BackupHubScreen* section = hub();
    ASSERT_NE(section, nullptr);
    // The tile's subtitle each time the hub's state changes.
    QStringList subtitles;
    // The hub is the context object of the connection, so Qt drops the connection when the
    // settings close and the hub is destroyed, and the handler does not touch a tile that is gone.
    QObject::connect(container->read(backupHubControllerProvider).get(), &BackupHubController::changed,
                     section, [&] {
                         const QString text = section->migrateTile()->subtitle();
                         // The signal may come several times with the same subtitle, so only a
                         // change is recorded: "", "", "Migrating 1 items…" gives two entries.
                         if (subtitles.isEmpty() || subtitles.back() != text) {
                             subtitles << text;
                         }
                     });

    // Refused at the question: nothing goes to the server.
    tap(section->migrateTile());
    answerConfirm(false);
    EXPECT_EQ(folderPosts + itemPosts, 0);
    EXPECT_TRUE(subtitles.isEmpty());

    tap(section->migrateTile());
    answerConfirm(true);
    // The closed settings page is the sign that the migration ended. From here on screen serves
    // only for this comparison; hub() would reach through it, so it is no longer called.
    ASSERT_TRUE(eventually([&] { return navigator->currentPage() != screen; }));
    // The empty entry is the state before the first item is counted. The three others stand for
    // "Alpha" from SetUp, "Beta" and "Gamma".
    EXPECT_EQ(subtitles, (QStringList{"", "Migrating 1 items…", "Migrating 2 items…", "Migrating 3 items…"}));
    EXPECT_EQ(snack(), "Migration complete. You are now in server mode.");
    EXPECT_EQ(store->values.value("vault_mode"), "server");
    ASSERT_TRUE(eventually([&] { return !container->read(vaultModeProvider)->isLoading(); }));
    EXPECT_FALSE(container->read(vaultModeProvider)->isStandalone());

    // On the server: the folder, then the three items, the filed one in the folder made there.
    ASSERT_EQ(folderNames.size(), 1U);
    EXPECT_EQ(decrypted(folderNames.begin()->second), "Work");
    std::map<QString, nlohmann::json> byName;
    // The server holds the names encrypted. Decrypting them and sorting by name makes the
    // comparison independent of the order in which the items arrived.
    for (const nlohmann::json& item : acceptedItems) {
        byName[decrypted(item.at("name"))] = item.at("folderId");
    }
    // Beta has to carry the id the server gave the new folder, not work.id from the standalone
    // vault. The two unfiled items carry a JSON null.
    EXPECT_EQ(byName, (std::map<QString, nlohmann::json>{
                          {"Alpha", nullptr}, {"Beta", folderNames.begin()->first}, {"Gamma", nullptr}}));
    EXPECT_EQ(storedNames(), (QStringList{"Alpha", "Beta", "Gamma"})); // the standalone vault stays
}

// A failed move says how many items reached the server; the next one sends only the rest and
// says how many were there already.
TEST_F(BackupHubMigrationTest, AFailedMigrationTellsHowManyItemsAreOnTheServerAndTheNextSendsOnlyTheRest) {
    await(vault().saveStandaloneItem(noteItem({}, "Beta", "b")));
    await(vault().saveStandaloneItem(noteItem({}, "Gamma", "c")));
    // The second item sent is refused. One of three has arrived by then, which is the "1 item" in
    // the message, and two are left for the next run.
    refuseItemAt = 2;
    tap(hub()->migrateTile());
    answerConfirm(true);
    ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    EXPECT_TRUE(snack().startsWith("Migration failed: ")) << snack().toStdString();
    EXPECT_TRUE(snack().endsWith(". 1 item is on the server already and will not be sent again."))
        << snack().toStdString();
    EXPECT_EQ(store->values.value("vault_mode"), "standalone");

    settle();
    tap(hub()->migrateTile());
    answerConfirm(true);
    // The failure message may still be on show, so waiting for some snack could end too early. The
    // change of page happens on success.
    ASSERT_TRUE(eventually([&] { return navigator->currentPage() != screen; }));
    EXPECT_EQ(snack(), "Migration complete. 1 item was already on the server and was not sent again. You are "
                       "now in server mode.");
    // Every item of the vault once.
    std::set<QString> names;
    for (const nlohmann::json& item : acceptedItems) {
        names.insert(decrypted(item.at("name")));
    }
    // An item sent twice would appear twice in acceptedItems but once in the set, for instance 4
    // entries against 3 names.
    EXPECT_EQ(names.size(), acceptedItems.size());
    EXPECT_EQ(names.count("Beta") + names.count("Gamma"), 2U);
}

TEST_F(BackupHubMigrationTest, AnOpenServerSessionAsksForNoSignInAndOutlivesTheSecretsManagersPage) {
    addPlaceholderRoutes(routes);
    tap(hub()->secretsManagerTile());
    ASSERT_TRUE(eventually([&] { return navigator->currentPage()->objectName() == "SecretsManagerShell"; }));
    navigator->pop();
    settle();
    // Opening and leaving the page must not sign the user out: the token stored in SetUp is still
    // there, and the user key is still in memory.
    EXPECT_EQ(store->values.value("access_token"), accessTokenFor("user-1"));
    EXPECT_TRUE(crypto->isUnlocked());
}

TEST_F(BackupHubTest, SwitchingToServerModeStoresTheModeAndClosesTheSettings) {
    tap(hub()->switchTile());
    // Unlike the migration, the switch asks no question: the tap alone closes the settings.
    ASSERT_TRUE(eventually([&] { return navigator->currentPage() != screen; }));
    EXPECT_EQ(store->values.value("vault_mode"), "server");
    EXPECT_FALSE(container->read(vaultModeProvider)->isStandalone());
    EXPECT_TRUE(QFileInfo::exists(standaloneDbPath())); // the standalone vault stays
}

TEST_F(BackupHubTest, Screenshots) {
    for (const char* lang : {"en", "de"}) {
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            language.set(lang);
            applyTheme(b);
            // Language and theme change on the live page, which can alter the height of its
            // content. The layout has to settle before the scroll bar's maximum is read.
            settle();
            // The settings page scrolled to its end, where the hub sits.
            if (auto* scroll = screen->findChild<QScrollArea*>()) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                // The end of the page need not show the whole hub, so the view is then moved as
                // far as needed to bring the hub in.
                scroll->ensureWidgetVisible(hub());
            }
            settle();
            saveScreenshot(*window,
                           QStringLiteral("backup_hub_%1_%2")
                               .arg(QLatin1String(lang), b == Brightness::dark ? QStringLiteral("dark")
                                                                               : QStringLiteral("light")));
        }
    }
}
