// The CSV import page over a real standalone vault (a SQLite file in a private folder): the
// pick, what the page shows of the parse, the import with its duplicates and its progress, and
// the failures.
#include "tests/exchange/csv_fixtures.h"
#include "tests/exchange_ui/exchange_ui_fixture.h"
#include "tests/support/screenshots.h"
#include "tests/support/small_disk.h"

#include "kit/widgets/page_widgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The steps the tests below share. open() comes first, since the other helpers reach their widgets
// through screen. A finished import closes the page, so a test that goes on afterwards has to call
// open() again.
class CsvImportScreenTest : public ExchangeScreenTest {
protected:
    // Not owned: the navigator holds the page. The pointer is stale once a finished import has
    // closed it.
    CsvImportScreen* screen = nullptr;

    void open() {
        screen = openImport();
        ASSERT_NE(screen, nullptr);
    }
    QPushButton* pick() { return find<QPushButton>(screen, "csvPickButton"); }
    BusyButton* importButton() { return find<BusyButton>(screen, "csvImportButton"); }
    // Gives the text only while the label is visible. A hidden label reads as "", so comparing
    // with "" checks that the user sees no such text.
    QString label(const char* name) {
        auto* l = find<QLabel>(screen, name);
        return l != nullptr && seen(l) ? l->text() : QString();
    }
    // Picks the file the open dialog answers with and waits for its parse.
    void pickFile(std::optional<QString> path) {
        // The answer is set before the click because the fake dialog hands it out when asked. It
        // stays in place until the next pick overwrites it.
        openDialog->answer = std::move(path);
        QTest::mouseClick(pick(), Qt::LeftButton);
        // Waits for the button as well as the controller's flag, so the widgets have caught up
        // with the state before a test reads the labels.
        ASSERT_TRUE(eventually([&] { return !screen->controller().state().parsing && pick()->isEnabled(); }));
    }
    // Runs the import and waits until it has ended (the page closes when it finished).
    void runImport() {
        // The page may be deleted while the wait below runs. A QPointer turns null then, where
        // screen would still point at the dead page.
        QPointer<CsvImportScreen> page(screen);
        ASSERT_TRUE(importButton()->isEnabled());
        QTest::mouseClick(importButton(), Qt::LeftButton);
        // An import ends in one of two ways: the page is gone, or it is still there with an
        // outcome set and importing off.
        ASSERT_TRUE(eventually([&] {
            return !page || (page->controller().state().outcome && !page->controller().state().importing);
        }));
        settle();
    }
};

} // namespace

TEST_F(CsvImportScreenTest, ARealExportImportsIntoTheVaultAndASecondRunOnlyFindsDuplicates) {
    // The fixture holds three usable rows and one invalid row, and the counts below follow from
    // that.
    const QString file = writeFile("Chrome Passwords.csv", csvFixtureBytes("chrome_passwords.csv"));
    open();
    EXPECT_EQ(find<AppBar>(screen, "appBar")->title(), "Import CSV from browser / password manager");
    QStringList chips;
    for (auto* chip : screen->findChildren<QLabel*>("csvFormatChip")) {
        chips << chip->text();
    }
    EXPECT_EQ(chips, (QStringList{"Bitwarden / Kelvory", "Chrome / Edge / Brave", "Firefox",
                                  "Safari / iCloud Keychain", "LastPass"}));
    EXPECT_FALSE(seen(find<QWidget>(screen, "csvParseResult")));

    pickFile(file);
    // The fake records the title and the extensions joined by commas, so this also pins that the
    // page asks for csv files.
    EXPECT_EQ(openDialog->asked, QStringList{"Choose CSV file / csv"});
    EXPECT_EQ(label("csvFileName"), "Chrome Passwords.csv");
    EXPECT_EQ(label("detectedFormatText"), "Detected format: Chrome / Edge / Brave");
    EXPECT_EQ(label("csvSummary"), "3 items ready to import. Skipped invalid rows: 1.");
    EXPECT_EQ(label("csvParseError"), "");
    runImport();
    EXPECT_EQ(snack(), "Imported 3 items. Skipped 0 duplicates and 1 invalid rows.");
    // Depth 1 is the home page that SetUp pushed.
    EXPECT_EQ(navigator->depth(), 1) << "a finished import closes the page";
    // storedNames() sorts case-sensitively, so the capital G comes before the lowercase a.
    EXPECT_EQ(storedNames(), (QStringList{"GitHub", "accounts.google.com", "shop.example.org"}));

    // The same file again: every item is already there.
    open();
    // The second run has a new page, which knows nothing of the first pick, so the file is picked
    // again.
    pickFile(file);
    runImport();
    EXPECT_EQ(snack(), "Imported 0 items. Skipped 3 duplicates and 1 invalid rows.");
    EXPECT_EQ(storedNames().size(), 3);
}

TEST_F(CsvImportScreenTest, FilesThatGiveNoItemsSayWhyAndOfferNoImport) {
    // A file that cannot be read or understood gives an error and no summary. A file that is
    // understood but has no usable row gives a summary and no error.
    struct Case {
        const char* what;
        std::optional<QByteArray> bytes; // none: the file is gone by the time it is read
        QString error;
        QString summary;
    };
    const Case cases[] = {
        {"unknown layout", QByteArray("a,b\n1,2\n"),
         "Unrecognized CSV format. Supported: Chrome, Edge, Firefox, Safari, LastPass, Bitwarden and "
         "Kelvory.",
         ""},
        {"missing column", QByteArray("type,notes,httprealm\nx,y,z\n"), "Invalid CSV: csv_missing_column_url",
         ""},
        {"unreadable file", std::nullopt, "Could not read the file.", ""},
        {"every row skipped", QByteArray("name,url,password\n,,x\n"), "",
         "0 items ready to import. Skipped invalid rows: 1."},
    };
    // One page serves all the cases, so each pick must also replace what the last one showed: the
    // fourth case expects no error right after the third showed one.
    open();
    for (const Case& c : cases) {
        // gone.csv is not written, so the dialog answers with a path that cannot be read.
        const QString path = c.bytes ? writeFile("f.csv", *c.bytes) : files.filePath("gone.csv");
        pickFile(path);
        EXPECT_EQ(label("csvParseError"), c.error) << c.what;
        EXPECT_EQ(label("csvSummary"), c.summary) << c.what;
        EXPECT_FALSE(importButton()->isEnabled()) << c.what;
        EXPECT_EQ(label("csvFileName"), QFileInfo(path).fileName()) << c.what;
    }
    // A dismissed dialog clears what the page showed and stays silent.
    pickFile(std::nullopt);
    EXPECT_EQ(label("csvFileName"), "");
    EXPECT_EQ(label("csvSummary"), "");
    EXPECT_EQ(label("csvParseError"), "");
    EXPECT_EQ(snack(), "");
    EXPECT_TRUE(storedNames().isEmpty());
}

TEST_F(CsvImportScreenTest, ALockedVaultImportsNothingAndKeepsThePageOpen) {
    open();
    pickFile(writeFile("bw.csv", csvFixtureBytes("bitwarden_export.csv")));
    EXPECT_EQ(label("detectedFormatText"), "Detected format: Bitwarden / Kelvory");
    // Locks between the pick and the import: the file is already parsed, and the refusal has to
    // come from the import.
    vault().lockStandaloneVault();
    // The refusal counts as an outcome, which is how this wait ends with the page still open.
    runImport();
    EXPECT_EQ(snack(), "Unlock the vault before importing.");
    EXPECT_EQ(navigator->currentPage(), screen);
    EXPECT_TRUE(importButton()->isEnabled());
}

TEST_F(CsvImportScreenTest, ALargeFileShowsProgressAndAFailureMidwayKeepsWhatWasStored) {
    QByteArray text = "name,url,username,password\n";
    const int rows = 2000;
    for (int i = 0; i < rows; ++i) {
        text += QStringLiteral("Site %1,https://s%1.example,user%1,pw%1\n").arg(i).toUtf8();
    }
    open();
    pickFile(writeFile("big.csv", text));
    EXPECT_EQ(label("csvSummary"), "2000 items ready to import. Skipped invalid rows: 0.");

    auto* progress = find<QProgressBar>(screen, "csvImportProgress");
    EXPECT_FALSE(seen(progress));
    // Clicks directly instead of calling runImport(), which would wait for the end and leave no
    // running import to look at.
    QTest::mouseClick(importButton(), Qt::LeftButton);
    // While it runs the page answers: the progress moves, nothing can be started twice.
    ASSERT_TRUE(eventually([&] { return progress->value() >= 100; }, 60000));
    EXPECT_TRUE(seen(progress));
    EXPECT_EQ(progress->maximum(), rows);
    // Were the import already through, the lock below would have nothing to interrupt.
    EXPECT_LT(progress->value(), rows);
    EXPECT_TRUE(importButton()->isBusy());
    EXPECT_FALSE(pick()->isEnabled());
    // The vault locks under the import: it stops at the next item, with the error on screen.
    vault().lockStandaloneVault();
    ASSERT_TRUE(eventually([&] { return !screen->controller().state().importing; }));
    settle();
    EXPECT_TRUE(snackBars->isError());
    EXPECT_TRUE(snack().startsWith("Import failed: ")) << snack().toStdString();
    EXPECT_EQ(navigator->currentPage(), screen) << "a failed import keeps the page";
    EXPECT_EQ(label("csvSummary"), "2000 items ready to import. Skipped invalid rows: 0.");
    EXPECT_FALSE(seen(progress));
    EXPECT_TRUE(pick()->isEnabled());
    // std::get throws if the outcome is not a failure. With no outcome at all, -1 makes the lower
    // bound below fail.
    const int stored = screen->controller().state().outcome
                           ? std::get<CsvImportFailed>(*screen->controller().state().outcome).imported
                           : -1;
    // The progress had reached 100 before the lock, so at least that many items were stored; fewer
    // than 2000 shows that the import stopped early.
    EXPECT_GE(stored, 100);
    EXPECT_LT(stored, rows);
}

TEST_F(CsvImportScreenTest, ThePageClosedDuringAnImportLetsItFinishSilently) {
    QByteArray text = "name,url,username,password\n";
    for (int i = 0; i < 400; ++i) {
        text += QStringLiteral("Site %1,https://s%1.example,u,p\n").arg(i).toUtf8();
    }
    open();
    pickFile(writeFile("big.csv", text));
    QTest::mouseClick(importButton(), Qt::LeftButton);
    // Follows the import click with no wait between them, so the page goes away while the import
    // is still under way.
    QTest::mouseClick(find<QWidget>(screen, "csvImportBack"), Qt::LeftButton);
    settle();
    EXPECT_EQ(navigator->depth(), 1);
    // With the page gone, the vault's own count is what tells the end. storedCount() gives -1
    // while no vault is loaded, which simply keeps the wait going.
    ASSERT_TRUE(eventually([&] { return storedCount() == 400; }, 60000));
    EXPECT_EQ(snack(), "");
}

namespace {

// The vault's folder on a small disk of its own, in the child run of the test below.
class CsvImportOnFullDiskChild : public CsvImportScreenTest {
protected:
    // Null outside a mount namespace of the test's own; the test reads that as the sign to skip.
    std::unique_ptr<SmallDisk> disk;
    void SetUp() override {
        if (inOwnMountNamespace()) {
            // Mounted before the base SetUp, which creates the vault, so that the database lands
            // on the small disk.
            disk = std::make_unique<SmallDisk>(dir.filePath("data"), 4 * 1024 * 1024);
        }
        CsvImportScreenTest::SetUp();
    }
    void TearDown() override {
        // The base closes the window and the container first, so the vault is let go before its
        // disk is taken away.
        CsvImportScreenTest::TearDown();
        disk.reset();
    }
};

} // namespace

TEST_F(CsvImportOnFullDiskChild, KeepsPartAndSaysHowMuch) {
    if (!disk) {
        GTEST_SKIP() << "run by CsvImportScreenTest.AnImportThatFillsTheDiskSaysHowManyItemsItKept";
    }
    ASSERT_TRUE(disk->mounted());
    QByteArray text = "name,url,username,password\n";
    const int rows = 1000;
    for (int i = 0; i < rows; ++i) {
        text += QStringLiteral("Site %1,https://s%1.example,user%1,pw%1\n").arg(i).toUtf8();
    }
    open();
    pickFile(writeFile("big.csv", text));
    // Filled after the vault is open and the file parsed, so it is the import that runs out of
    // space. Some items must still fit: the test needs a count strictly between 0 and 1000.
    disk->fill(96 * 1024);
    runImport();
    ASSERT_TRUE(screen->controller().state().outcome);
    const auto* failed = std::get_if<CsvImportFailed>(&*screen->controller().state().outcome);
    ASSERT_NE(failed, nullptr);
    const int kept = failed->imported;
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, rows);
    // The number the text names is what the vault holds once space is back.
    const QRegularExpression form(QStringLiteral("\\AImport failed: .+ \\((\\d+) items imported before the "
                                                 "failure stay in the vault\\)\\z"));
    // The pattern is anchored at both ends and captures the count: a text ending in "(120 items
    // imported before the failure stay in the vault)" gives 120.
    const QRegularExpressionMatch shown = form.match(snack());
    ASSERT_TRUE(shown.hasMatch()) << snack().toStdString();
    EXPECT_TRUE(snackBars->isError());
    disk->makeRoom();
    EXPECT_EQ(storedNames().size(), shown.captured(1).toInt());
    EXPECT_EQ(shown.captured(1).toInt(), kept);

    // A second run brings in the rest and finds the kept ones already there.
    snackBars->dismiss();
    // The failed import left the page open with its parsed file, so no new pick is needed.
    runImport();
    // With 120 items kept, this expects 880 imported and 120 duplicates.
    EXPECT_EQ(snack(), QStringLiteral("Imported %1 items. Skipped %2 duplicates and 0 invalid rows.")
                           .arg(rows - kept)
                           .arg(kept));
}

TEST_F(CsvImportScreenTest, AnImportThatFillsTheDiskSaysHowManyItemsItKept) {
    // Names the child test by suite and name, so renaming that test means changing this string
    // too.
    EXPECT_TRUE(
        passesInOwnMountNamespace(QStringLiteral("CsvImportOnFullDiskChild.KeepsPartAndSaysHowMuch")));
}

TEST_F(CsvImportScreenTest, Screenshots) {
    for (const char* lang : {"en", "de"}) {
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            language.set(lang);
            applyTheme(b);
            // A new page for each language and theme; the pop at the end of the pass returns to
            // the home page.
            open();
            pickFile(writeFile("lastpass_export.csv", csvFixtureBytes("lastpass_export.csv")));
            settle();
            saveScreenshot(*window,
                           QStringLiteral("csv_import_%1_%2")
                               .arg(QLatin1String(lang), b == Brightness::dark ? QStringLiteral("dark")
                                                                               : QStringLiteral("light")));
            pickFile(writeFile("x.csv", "a,b\n"));
            settle();
            saveScreenshot(*window,
                           QStringLiteral("csv_import_error_%1_%2")
                               .arg(QLatin1String(lang), b == Brightness::dark ? QStringLiteral("dark")
                                                                               : QStringLiteral("light")));
            navigator->pop();
            settle();
        }
    }
}
