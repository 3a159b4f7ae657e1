// The toolkit's open and save dialogs behind the import's picker and the export, driven as a
// user would on the offscreen platform; the export through the real save dialog is read back
// by Python.
#include "tests/exchange_ui/exchange_ui_fixture.h"
#include "tests/support/peer_process.h"

#include "exchange/export/vault_export_notifier.h"
#include "exchange/export/vault_exporter.h"
#include "exchange/ui/qt_file_dialogs.h"

#include <QFileDialog>
#include <QLineEdit>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// The file dialog once it is open.
QFileDialog* openFileDialogWidget() {
    // Stays null when no visible dialog turns up before the wait gives up, so callers assert on
    // the result before they use it.
    QFileDialog* found = nullptr;
    eventually(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The dialog has a parent but is still a window, so it is listed among the
                // top-level widgets. The visibility check passes over one that was closed earlier
                // but not yet deleted, which matters to tests that open several in a row.
                if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) {
                    found = d;
                }
            }
            return found != nullptr;
        },
        5000);
    return found;
}

// A fresh folder and a shown parent window for each test. The folder goes away with the fixture,
// and so does whatever a test wrote into it.
class FileDialogsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QWidget window;
    void SetUp() override {
        window.resize(600, 400);
        window.show();
    }
};

} // namespace

TEST_F(FileDialogsTest, TheOpenDialogOffersCsvFilesAndGivesTheChosenPath) {
    const QString csv = dir.filePath("passwords.csv");
    // The file has to exist on disk: in ExistingFile mode the dialog does not accept a name that
    // is not there, and the wait for the answer would run out.
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QtOpenFileDialog picker;

    // The outer optional says that the coroutine has finished, the inner one is the dialog's
    // answer. After a dismissal has_value() is true while *chosen equals nullopt, so "no answer
    // yet" and "answered with nothing" stay apart.
    std::optional<std::optional<QString>> chosen;
    // The coroutine reaches chosen, picker and window through the lambda's captures, so run has to
    // stay alive until the task has ended.
    auto run = [&]() -> QCoro::Task<> {
        const QPointer<QWidget> context(&window);
        const QString title = "Choose CSV file";
        const QStringList extensions{"csv"};
        const std::optional<QString> path = co_await picker.chooseOpenPath(context, title, extensions);
        chosen = path;
    };
    // A QCoro task starts at once and comes back here at its first suspension, with the dialog
    // still waiting for an answer. The test then plays the user.
    auto task = run();
    QFileDialog* dialog = openFileDialogWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Choose CSV file");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"*.csv"});
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->selectFile(csv);
    // accept() is protected in QFileDialog, so the slot is called by name through the meta-object;
    // reject() below is public.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(eventually([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, csv);

    // Without this the next wait would be met at once by the path from the first round.
    chosen.reset();
    auto dismissed = run();
    dialog = openFileDialogWidget();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    ASSERT_TRUE(eventually([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(FileDialogsTest, TheExportThroughTheSaveDialogWritesWhereTheUserChoseReadableByThemAlone) {
    auto dialogImpl = std::make_shared<QtSaveFileDialog>();
    VaultExporter exporter(dialogImpl);
    VaultItem login;
    login.type = CipherType::login;
    login.id = "id-1";
    login.name = QString::fromUtf16(u"Bank, \u00E9\"main\"");
    // Outer spaces and a bare carriage return inside the password are what a trimming or
    // newline-converting writer would alter; they are compared unchanged below.
    login.login = ItemLogin{"  ann  ", "pa\rss", std::nullopt, {"https://bank.example"}, std::nullopt};

    std::optional<QString> written;
    std::optional<Failure> failure;
    auto run = [&](ExportFormat format) -> QCoro::Task<> {
        try {
            // The list lives in the coroutine's frame, so it lasts across the co_await even if the
            // exporter only refers to it.
            const QList<VaultItem> items{login};
            QString path;
            if (format == ExportFormat::json) {
                path = co_await exporter.exportJson(items);
            } else {
                path = co_await exporter.exportCsv(items);
            }
            written = path;
        } catch (...) {
            // The exception ends here as a recorded value, so the test can wait for it and look at
            // its code.
            failure = currentFailure();
        }
    };
    auto task = run(ExportFormat::json);
    QFileDialog* dialog = openFileDialogWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save export");
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), "json");
    // This is the object name Qt's own widget dialog gives its line edit; a native platform dialog
    // would have no such child.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "kelvory_export.json");
    // A name typed without its extension gets the suggested one.
    dialog->setDirectory(dir.path());
    dialog->selectFile(dir.filePath("mine"));
    QMetaObject::invokeMethod(dialog, "accept");
    // Waiting for either outcome lets a failed export end the wait early, and the next assertion
    // then prints its code.
    ASSERT_TRUE(eventually([&] { return written || failure; }));
    ASSERT_TRUE(written) << failure->code.toStdString();
    EXPECT_EQ(*written, dir.filePath("mine.json"));
    const auto read = runPeer("export_file_peer.py", {"read-json", *written});
    // An octal literal, 384 in decimal: read and write for the owner and no bits for group or
    // others.
    EXPECT_EQ(read["mode"], 0600);
    EXPECT_EQ(read["data"]["items"][0]["name"], login.name.toStdString());
    EXPECT_EQ(read["data"]["items"][0]["login"]["username"], "  ann  ");
    EXPECT_EQ(read["data"]["items"][0]["login"]["password"], "pa\rss");

    // Dismissed: nothing written, the cancellation the settings page stays silent about.
    written.reset();
    // failure is still empty here because the first export had to succeed, so the wait below can
    // only end through this second run.
    auto cancelled = run(ExportFormat::csv);
    dialog = openFileDialogWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->defaultSuffix(), "csv");
    dialog->reject();
    ASSERT_TRUE(eventually([&] { return failure.has_value(); }));
    EXPECT_EQ(failure->code, "export_cancelled");
    EXPECT_FALSE(written);
}

// The titles the logic gives its dialogs read in the user's language; a screen's own title is
// shown as it came.
TEST_F(FileDialogsTest, TheDialogsTitlesFollowTheLanguage) {
    AppLanguage language;
    const struct {
        const char* lang;
        QString title;
        bool save;
        const char* shown;
    } cases[] = {
        {"en", kSaveExportTitle, true, "Save export"},
        {"de", kSaveExportTitle, true, "Export speichern"},
        {"de", kSaveVaultBackupTitle, true, "Tresor-Sicherung speichern"},
        {"fr", kSaveVaultBackupTitle, true, "Enregistrer la sauvegarde du coffre"},
        {"de", kSelectVaultBackupTitle, false, "Tresor-Sicherung auswählen"},
        {"it", kSelectVaultBackupTitle, false, "Seleziona backup del vault"},
        {"de", QStringLiteral("CSV-Datei wählen"), false, "CSV-Datei wählen"},
    };
    for (const auto& c : cases) {
        language.set(c.lang);
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        bool done = false;
        // Made outside the coroutine: GCC 12 cannot put a string literal's array into its frame.
        const QString suggested = QStringLiteral("kelvory_backup.db");
        const QStringList extensions{QStringLiteral("db")};
        auto run = [&]() -> QCoro::Task<> {
            if (c.save) {
                // The picker sits in the coroutine's frame and so lasts until its dialog has been
                // answered.
                QtSaveFileDialog saver;
                co_await saver.chooseSavePath(c.title, suggested);
            } else {
                QtOpenFileDialog picker;
                co_await picker.chooseOpenPath(QPointer<QWidget>(&window), c.title, extensions);
            }
            done = true;
        };
        auto task = run();
        QFileDialog* dialog = openFileDialogWidget();
        ASSERT_NE(dialog, nullptr) << c.shown;
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.shown)) << c.lang;
        dialog->reject();
        // The coroutine refers to locals of this round, such as done and suggested, so it has to
        // finish before the loop moves on and they are gone.
        ASSERT_TRUE(eventually([&] { return done; }));
    }
}
