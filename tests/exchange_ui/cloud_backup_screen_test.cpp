// The cloud backup page over a real standalone vault file, with Dropbox and MEGA served by
// loopback fakes and the browser of the sign-in a fake that follows the redirects.
#include "tests/exchange_ui/exchange_ui_fixture.h"
#include "tests/support/fake_cloud_services.h"
#include "tests/support/peer_process.h"
#include "tests/support/screenshots.h"
#include "tests/support/tool_process.h"

#include "exchange/cloud/cloud_backup_clients.h"
#include "exchange/ui/backup_hub_screen.h"
#include "exchange/ui/backup_picker_dialog.h"
#include "exchange/ui/cloud_backup_screen.h"
#include "exchange/ui/cloud_provider_tile.h"
#include "exchange/ui/mega_login_dialog.h"

#include "platform/app_paths.h"

#include "kit/widgets/confirm_dialog.h"
#include "kit/widgets/page_widgets.h"
#include "kit/widgets/secret_widgets.h"
#include "session/standalone/standalone_unlock_notifier.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The vault and each backup made from it open with this password. The restore tests queue it for
// the password question and unlock with it afterwards.
const QString kCloudPassword = QStringLiteral("cloud master passphrase");

// Waits for a visible dialog of type D, first among the top-level windows and then inside the main
// window. Hidden dialogs are skipped in both places, so one left over from an earlier step is not
// taken for the new one. Returns null when the wait runs out.
template <typename D> D* openDialogOf(QMainWindow& window) {
    D* found = nullptr;
    eventually([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) {
                found = d;
            }
        }
        if (found == nullptr) {
            if (auto* d = window.findChild<D*>(); d && d->isVisible()) {
                found = d;
            }
        }
        return found != nullptr;
    });
    return found;
}

// Runs the cloud page against one loopback server that plays either Dropbox or MEGA, chosen by
// configureDropbox. SetUp leaves an unlocked vault with the item "Alpha" and the page open with
// its tiles loaded. The tests click the tiles and then compare three sides: the message, the
// vault, and what the fake service has stored.
class CloudScreenTest : public ExchangeScreenTest {
protected:
    // Held by pointer so that TearDown can end the server at a chosen moment, after the base
    // fixture has been taken down.
    std::unique_ptr<FakeVaultServer> server = std::make_unique<FakeVaultServer>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<CloudServiceSettings> settings = std::make_shared<CloudServiceSettings>();
    // SetUp creates just one of the two fakes and the other pointer stays null. A helper that
    // reads dropbox can therefore not be used in the MEGA tests.
    std::unique_ptr<FakeDropbox> dropbox;
    std::unique_ptr<FakeMega> mega;
    CloudBackupScreen* screen = nullptr;
    // Read at the start of SetUp, so a derived fixture has to change it before it calls the base.
    bool configureDropbox = true;

    void SetUp() override {
        if (configureDropbox) {
            settings->dropboxApiHost = settings->dropboxContentHost = settings->dropboxWebHost =
                server->baseUrl();
            // With an app key the page offers the Dropbox tile. The MEGA fixture leaves the key
            // unset, and there the tile is absent.
            settings->dropboxAppKey = "dropbox-app-key";
            dropbox = std::make_unique<FakeDropbox>(*server);
        } else {
            mega = std::make_unique<FakeMega>(*server);
        }
        // Set in both cases, because the MEGA tile is offered in the Dropbox tests too and must
        // not reach the real service.
        settings->megaApiHost = server->baseUrl();
        extraOverrides.push_back(ProviderOverride::withValue(cloudServiceSettingsProvider, settings));
        // The template argument is spelled out so that the override is typed by the interface
        // BrowserOpener and not by the fake class.
        extraOverrides.push_back(ProviderOverride::withValue<BrowserOpener>(browserOpenerProvider, browser));
        ExchangeScreenTest::SetUp();
        QDir().mkpath(dir.filePath("tmp"));
        await(container->read(StandaloneUnlockNotifierProvider)->createStandaloneVault(kCloudPassword));
        await(vault().saveStandaloneItem(noteItem({}, "Alpha", "a")));
        navigator->push(CloudBackupRoute{});
        screen = qobject_cast<CloudBackupScreen*>(navigator->currentPage());
        ASSERT_NE(screen, nullptr);
        // The MEGA tile is there in both configurations, so its appearance can serve as the sign
        // that the page has loaded its tiles.
        ASSERT_TRUE(eventually([&] { return seen(screen->tile(CloudProviderType::mega)); }));
    }
    void TearDown() override {
        // The base fixture is taken down while the fake server is still running, so a request
        // still under way does not lose its server first.
        ExchangeScreenTest::TearDown();
        server.reset();
    }

    CloudProviderTile* tile(CloudProviderType kind) { return screen->tile(kind); }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        // A simulated click on a hidden or disabled button would do nothing, and the test would
        // fail much later with a puzzling message. Checking here names the button instead.
        ASSERT_TRUE(seen(button) && button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // If title is given, it receives the dialog's window title. It is read before the click, since
    // the answer closes the dialog.
    void answerConfirm(bool yes, QString* title = nullptr) {
        ConfirmDialog* dialog = openDialogOf<ConfirmDialog>(*window);
        ASSERT_NE(dialog, nullptr);
        if (title) {
            *title = dialog->windowTitle();
        }
        QTest::mouseClick(yes ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
        settle();
    }
    void waitForSnack() {
        ASSERT_TRUE(eventually([&] { return !snack().isEmpty(); }));
    }
    // Restore, the one backup picked in the list, the replacement confirmed.
    void restoreTheOnlyBackup(CloudProviderTile* box) {
        // Each step waits for the dialog the previous one opens: the picker after the button, the
        // confirm dialog after the row. The method returns after the confirmation and not at the
        // end of the restore, so callers wait for the message themselves.
        click(box->restoreButton());
        BackupPickerDialog* picker = openDialogOf<BackupPickerDialog>(*window);
        ASSERT_NE(picker, nullptr);
        ASSERT_EQ(picker->list()->count(), 1);
        // A row's text has two lines, the file's name and "Modified: …". Section 0 is the name,
        // which must match the one the fake service has stored.
        EXPECT_EQ(picker->list()->item(0)->text().section('\n', 0, 0), dropbox->files.begin()->second.name);
        // Just the day is compared. The time after the trailing space is left open.
        EXPECT_TRUE(picker->list()->item(0)->text().section('\n', 1).startsWith("Modified: 2025-03-05 "));
        // visualItemRect() gives the rectangle in the coordinates of the viewport, so the click
        // has to go to the viewport and not to the list widget around it.
        const QRect row = picker->list()->visualItemRect(picker->list()->item(0));
        QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, row.center());
        settle();
        answerConfirm(true);
    }
    // Restore, the first backup of the list picked, the replacement confirmed; waits for the
    // snack that ends it.
    void restoreTheFirstListed(CloudProviderTile* box) {
        // Nothing here reads the dropbox fake, so this one works for MEGA as well. It checks
        // neither the number of rows nor their text.
        click(box->restoreButton());
        BackupPickerDialog* picker = openDialogOf<BackupPickerDialog>(*window);
        ASSERT_NE(picker, nullptr);
        QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {},
                          picker->list()->visualItemRect(picker->list()->item(0)).center());
        settle();
        answerConfirm(true);
        waitForSnack();
    }
    // No downloaded backup left anywhere in the private temporary folder.
    bool noDownloadLeft() const {
        // Hidden and system entries are included and subfolders count as well, so a leftover under
        // a dotted name would be noticed too.
        return QDir(app_paths::appTempDirPath())
            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // All three signs have to hold at once. The tile changes while the sign-in is still running,
    // so callers poll this after the click.
    bool connectedLooks(CloudProviderType kind) {
        return seen(tile(kind)->backUpButton()) && seen(tile(kind)->disconnectButton()) &&
               tile(kind)->statusLabel()->text() == "Connected";
    }
};

TEST_F(CloudScreenTest, TheDropboxTileConnectsBacksUpRestoresAndDisconnects) {
    EXPECT_EQ(screen->findChild<AppBar*>()->title(), "Cloud Backup");
    // Neither service was configured in SetUp, and the page has no tile for them, not even a
    // disabled one.
    EXPECT_EQ(tile(CloudProviderType::googleDrive), nullptr);
    EXPECT_EQ(tile(CloudProviderType::iCloud), nullptr);
    CloudProviderTile* box = tile(CloudProviderType::dropbox);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->statusLabel()->text(), "Not connected");
    EXPECT_FALSE(seen(box->backUpButton()));

    click(box->connectButton());
    ASSERT_TRUE(eventually([&] { return connectedLooks(CloudProviderType::dropbox); }));
    // One sign-in opens the browser once. The fake follows the redirects by itself, so no further
    // input is needed.
    EXPECT_EQ(browser->opened.size(), 1u);

    // The backup is the vault's consistent copy with its salt and verifier.
    click(box->backUpButton());
    waitForSnack();
    EXPECT_EQ(snack(), "Backup saved to Dropbox");
    ASSERT_EQ(dropbox->files.size(), 1u);
    // The uploaded bytes are written to a file because the sqlite3 tool reads from disk.
    const QString uploaded = writeFile("uploaded.db", dropbox->files.begin()->second.bytes);
    const ToolResult check =
        runTool("sqlite3", {"-readonly", uploaded,
                            "SELECT count(*) FROM items; SELECT value FROM backup_meta WHERE key='salt';"});
    // The first line is the count of items, 1 for "Alpha". The second is the salt inside the
    // backup, which must equal the one in the app's storage: the password's key cannot be derived
    // again without it.
    EXPECT_EQ(check.out, "1\n" + store->values.value("standalone_salt").toUtf8() + "\n");

    await(vault().saveStandaloneItem(noteItem({}, "Later", "l")));
    // The "Backup saved" message has to go first, or the wait after the restore would end on it at
    // once.
    snackBars->dismiss();
    // Queued before the restore starts, because the question comes up while the restore is
    // running.
    recorded.dialogPasswords = {kCloudPassword};
    restoreTheOnlyBackup(box);
    waitForSnack();
    EXPECT_EQ(snack(), "Vault restored successfully. Please unlock it.");
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLocked>(vault().state()));
    await(container->read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(kCloudPassword));
    // "Later" was saved after the upload, so its absence shows that the vault now holds the
    // backup's content.
    EXPECT_EQ(storedNames(), QStringList{"Alpha"});
    // The downloaded file may be removed a moment after the message appears, so this is polled and
    // not checked once.
    EXPECT_TRUE(eventually([&] { return noDownloadLeft(); }));

    QString title;
    click(box->disconnectButton());
    answerConfirm(true, &title);
    ASSERT_TRUE(eventually([&] { return box->statusLabel()->text() == "Not connected"; }));
    EXPECT_FALSE(seen(box->backUpButton()));
    EXPECT_FALSE(seen(box->restoreButton()));
    EXPECT_EQ(dropbox->files.size(), 1u) << "the backups stay in the cloud";
}

TEST_F(CloudScreenTest, ALockWhileTheBackupDownloadsEndsTheRestoreWithoutAskingOrReplacingTheVault) {
    CloudProviderTile* box = tile(CloudProviderType::dropbox);
    ASSERT_NE(box, nullptr);
    click(box->connectButton());
    ASSERT_TRUE(eventually([&] { return connectedLooks(CloudProviderType::dropbox); }));
    click(box->backUpButton());
    waitForSnack();
    ASSERT_EQ(dropbox->files.size(), 1u);
    await(vault().saveStandaloneItem(noteItem({}, "Later", "l")));
    snackBars->dismiss();

    // The right password is ready, so a restore that did ask would go through. Only the lock can
    // be what ends it.
    recorded.dialogPasswords = {kCloudPassword};
    // The fake calls this when the download is requested. The vault gets locked after the user has
    // confirmed but before the backup has arrived.
    dropbox->beforeDownload = [&] { vault().lockStandaloneVault(); };
    restoreTheOnlyBackup(box);
    waitForSnack();
    // The catalogue's one failure text of the cloud page, a restore's as well.
    EXPECT_EQ(snack(), "Backup failed: Vault locked");
    EXPECT_FALSE(recorded.calls.contains("dialog")) << "no password question over the lock";
    EXPECT_TRUE(eventually([&] { return noDownloadLeft(); }));
    // Nothing half done may stay beside the vault file either: no incoming copy and no restore
    // file in the data folder.
    EXPECT_EQ(QDir(app_paths::appDataDir()).entryList({"*.incoming", "*.restore"}, QDir::Files),
              QStringList{});
    EXPECT_TRUE(eventually([&] { return box->restoreButton()->isEnabled(); })) << "the tile is free again";
    await(container->read(StandaloneUnlockNotifierProvider)->unlockStandaloneVault(kCloudPassword));
    // Both names show that the vault was not replaced. The backup was made before "Later", so a
    // restore would have left "Alpha" alone.
    EXPECT_EQ(storedNames(), (QStringList{"Alpha", "Later"}));
}

TEST_F(CloudScreenTest, NoBackupsAndNoVaultBackupsChangeNothing) {
    click(tile(CloudProviderType::dropbox)->connectButton());
    ASSERT_TRUE(eventually([&] { return connectedLooks(CloudProviderType::dropbox); }));
    click(tile(CloudProviderType::dropbox)->restoreButton());
    waitForSnack();
    EXPECT_EQ(snack(), "No backups found");
    // With an empty listing the picker is not opened at all. The message takes its place.
    EXPECT_EQ(navigator->openDialogCount(), 0);

    snackBars->dismiss();
    // Put straight into the fake's storage under the name of a backup, so the listing offers it
    // like a real one and the content alone gives it away.
    dropbox->files["/kelvory_backups/kelvory_backup_2025-01-01_00-00.db"] = {
        "kelvory_backup_2025-01-01_00-00.db", "not a database", "2025-01-01T00:00:00Z"};
    restoreTheFirstListed(tile(CloudProviderType::dropbox));
    EXPECT_EQ(snack(), "Backup failed: The file is not a Kelvory vault backup.");
    EXPECT_TRUE(std::holds_alternative<StandaloneVaultLoaded>(vault().state()));
    EXPECT_EQ(storedNames(), QStringList{"Alpha"});
    EXPECT_TRUE(recorded.calls.isEmpty()) << "no password was asked for";

    // The picker's cancel changes nothing either.
    snackBars->dismiss();
    click(tile(CloudProviderType::dropbox)->restoreButton());
    BackupPickerDialog* picker = openDialogOf<BackupPickerDialog>(*window);
    ASSERT_NE(picker, nullptr);
    // Cancelling in the picker ends the restore before the replacement is put to the user, so no
    // dialog is left open and no message appears.
    click(picker->findChild<QPushButton*>("backupPickerCancel"));
    EXPECT_EQ(navigator->openDialogCount(), 0);
    EXPECT_EQ(snack(), "");
}

TEST_F(CloudScreenTest, AFailedSignInIsShownAndLeavesTheTileAsItWas) {
    // The fake browser now reports that it could not be opened, so the sign-in fails before any
    // page is visited.
    browser->refuse = true;
    click(tile(CloudProviderType::dropbox)->connectButton());
    waitForSnack();
    EXPECT_EQ(snack(), "The browser could not be opened for the sign-in.");
    EXPECT_TRUE(seen(tile(CloudProviderType::dropbox)->connectButton()));
    // A failed sign-in must leave no entry in the storage, or the tile could take itself for
    // connected at the next start.
    EXPECT_FALSE(store->values.contains("cloud_dropbox"));
}

class MegaScreenTest : public CloudScreenTest {
protected:
    void SetUp() override {
        // This has to come before the base SetUp, which decides by it which fake to create and
        // whether Dropbox gets a key.
        configureDropbox = false;
        CloudScreenTest::SetUp();
    }
    // An account the fake accepts, made by the independent peer.
    void makeAccount() {
        const nlohmann::json account =
            runPeer("mega_peer.py", {"account"}, {{"password", "pw"}, {"email", "me@example.com"}});
        mega->email = "me@example.com";
        mega->userHash = QString::fromStdString(account["user_hash"]);
        mega->sid = QString::fromStdString(account["sid"]);
        mega->loginReply = {{"k", account["k"]}, {"privk", account["privk"]}, {"csid", account["csid"]}};
    }
    // Signs in through the tile's dialog with the password typed.
    MegaLoginDialog* signIn(const QString& password) {
        click(tile(CloudProviderType::mega)->connectButton());
        auto* dialog = openDialogOf<MegaLoginDialog>(*window);
        // ASSERT_NE cannot be used here, as it returns without a value and this method returns a
        // pointer. The failure is recorded by hand and callers check for null.
        if (dialog == nullptr) {
            ADD_FAILURE() << "no sign-in dialog";
            return nullptr;
        }
        QTest::keyClicks(dialog->emailField(), "me@example.com");
        QTest::keyClicks(dialog->passwordField(), password);
        // Return in the password field submits the form. The method does not wait for the outcome,
        // so callers poll for the error or for the connected tile.
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
        return dialog;
    }
};

TEST_F(MegaScreenTest, WithoutOAuthIdentifiersOnlyMegaIsOfferedAndItsDialogSignsIn) {
    for (CloudProviderType kind : {CloudProviderType::googleDrive, CloudProviderType::oneDrive,
                                   CloudProviderType::dropbox, CloudProviderType::iCloud}) {
        EXPECT_EQ(tile(kind), nullptr);
    }
    click(tile(CloudProviderType::mega)->connectButton());
    auto* dialog = openDialogOf<MegaLoginDialog>(*window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Sign in to MEGA");
    // Empty fields: both say so and nothing is sent.
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog->findChild<QLabel*>("megaEmailError")->text(), "Required field");
    EXPECT_TRUE(seen(dialog->findChild<QLabel*>("megaPasswordError")));
    // The fake has seen no request at all since it was created, so opening the page and the dialog
    // sends nothing either.
    EXPECT_TRUE(server->requests().empty());
    // Cancel stores nothing and leaves the tile.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(store->values.contains("cloud_mega"));
    EXPECT_TRUE(seen(tile(CloudProviderType::mega)->connectButton()));

    makeAccount();
    dialog = signIn("wrong");
    ASSERT_NE(dialog, nullptr);
    // Both conditions are needed: the error has to be visible and the dialog has to be free again
    // before the next password is typed.
    ASSERT_TRUE(eventually([&] { return !dialog->isBusy() && seen(dialog->errorLabel()); }));
    EXPECT_EQ(dialog->errorLabel()->text(), "MEGA refused the sign-in (-9).");
    // The dialog stays open after a refusal and keeps the address, so the password alone is typed
    // again for the second try.
    dialog->passwordField()->clear();
    QTest::keyClicks(dialog->passwordField(), "pw");
    QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return connectedLooks(CloudProviderType::mega); }));
    EXPECT_TRUE(store->values.contains("cloud_mega"));
}

// MEGA keeps a file at exactly the size its node names: a download that comes shorter was cut
// on the way, and the restore says the network failed (the user may try again), not that the
// file is no vault backup.
TEST_F(MegaScreenTest, ARestoreFromADownloadCutShortSaysTheNetworkFailed) {
    makeAccount();
    ASSERT_NE(signIn("pw"), nullptr);
    ASSERT_TRUE(eventually([&] { return connectedLooks(CloudProviderType::mega); }));
    click(tile(CloudProviderType::mega)->backUpButton());
    waitForSnack();
    // Clears the backup's own message, since restoreTheFirstListed waits for the next snack to
    // tell that the restore has ended.
    snackBars->dismiss();
    const auto file =
        std::find_if(mega->nodes.begin(), mega->nodes.end(), [](const auto& n) { return n.t == 0; });
    ASSERT_NE(file, mega->nodes.end());
    FakeReply cut;
    cut.contentType = "application/octet-stream";
    // The reply is complete in itself and merely carries half of the bytes: 4096 stored bytes
    // would arrive as 2048. The transfer gives no error, so the loss shows only against the size
    // the node names.
    cut.body = file->content.left(file->content.size() / 2);
    server->route("GET", "/dl/" + file->h, cut);

    restoreTheFirstListed(tile(CloudProviderType::mega));
    EXPECT_EQ(snack(), "Backup failed: A network error interrupted the request.");
    EXPECT_EQ(storedNames(), QStringList{"Alpha"});
    // The short download is caught before the file is examined as a backup, so the password
    // question is not reached.
    EXPECT_TRUE(recorded.calls.isEmpty()) << "no password was asked for";
}

TEST_F(CloudScreenTest, Screenshots) {
    click(tile(CloudProviderType::dropbox)->connectButton());
    // Connecting first puts the Dropbox tile into its connected state, so the pictures show it
    // with its buttons beside the unconnected MEGA tile.
    ASSERT_TRUE(eventually([&] { return connectedLooks(CloudProviderType::dropbox); }));
    for (const char* lang : {"en", "de"}) {
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            language.set(lang);
            applyTheme(b);
            settle();
            const QString suffix =
                QStringLiteral("%1_%2").arg(QLatin1String(lang), b == Brightness::dark ? "dark" : "light");
            saveScreenshot(*window, "cloud_backup_" + suffix);
            // A new dialog is made in each round, after the language and theme were set, so it is
            // built with both. The picture is taken of the dialog itself and not of the window
            // behind it.
            auto* dialog = new MegaLoginDialog(container->read(megaClientProvider));
            navigator->openDialog(dialog);
            settle();
            saveScreenshot(*dialog, "mega_login_" + suffix);
            // Closed before the next dialog opens, so the dialogs do not pile up over the rounds.
            // Two languages and two themes with three pictures each give twelve files.
            dialog->reject();
            // The one entry is made up, so no sign-in or upload is needed for it. Its time is
            // given in local fields, 09:07 on 5 March 2025, so the picture shows the same time in
            // any time zone.
            auto* picker = new BackupPickerDialog(
                {{"x", "kelvory_backup_2025-03-05_09-07.db", DateTime::localFromFields(2025, 3, 5, 9, 7)}});
            navigator->openDialog(picker);
            settle();
            saveScreenshot(*picker, "backup_picker_" + suffix);
            picker->reject();
            settle();
        }
    }
}

} // namespace
