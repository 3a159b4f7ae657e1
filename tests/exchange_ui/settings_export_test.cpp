// The export as the user runs it from the settings page, over a real standalone vault: the
// warning, the re-verification, the save dialog (a fake answering inside a temporary folder),
// then the file as Python's json and csv modules read it.
#include "tests/exchange_ui/exchange_ui_fixture.h"
#include "tests/support/peer_process.h"

#include "kit/widgets/confirm_dialog.h"
#include "shell/settings/settings_screen.h"
#include "shell/settings/settings_screen_widgets.h"

#include <QDialog>
#include <QDir>
#include <QPushButton>

using namespace kelvory;
using namespace kelvory::test;
using Json = nlohmann::json;

namespace {

// Fills a standalone vault with a login, a card and a note, then opens the settings screen on it.
// The tests compare the exported file with the items read back from the vault instead of with
// literals, so the values below can be changed in one place.
class SettingsExportTest : public ExchangeScreenTest {
protected:
    SettingsScreen* screen = nullptr;

    void SetUp() override {
        // The base set-up comes first, since everything after it works on members inherited from
        // ExchangeScreenTest.
        ExchangeScreenTest::SetUp();
        // The comma, quotes, line break and outer spaces all have to survive: in CSV they need
        // quoting and doubled quotes, and a trimming writer or reader would show up in the
        // comparison. The CRLF in the notes does the same for newline conversion.
        VaultItem login = loginItem({}, "Bank, \"main\"", "  pa,ss\nword  ");
        login.login->username = "  ann  ";
        login.notes = QString::fromUtf16(u"caf\u00E9\r\nline");
        login.favorite = true;
        VaultItem card = VaultItem::createNew(CipherType::card, DateTime::utcFromFields(2026, 1, 1));
        card.name = "Visa";
        card.card = ItemCard{"Ann Smith", "Visa", "4111111111111111", "04", "2031", "123"};
        // Each save is awaited before the next, so all three items are stored before the screen is
        // built.
        for (const VaultItem& item : {login, card, noteItem({}, "Plans", "a \"quoted\" note")}) {
            await(vault().saveStandaloneItem(item));
        }
        recorded.dialogAnswer = true; // the master-password dialog confirms
        screen = new SettingsScreen(*container);
        navigator->push(screen);
        settle();
    }

    void clickRow(QWidget* row) {
        // A failed ASSERT returns from this helper only, not from the test that called it.
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(8, row->height() / 2));
        settle();
    }

    // The plaintext warning, once it is open.
    ConfirmDialog* warningDialog() {
        ConfirmDialog* found = nullptr;
        eventually(
            [&] {
                // Each pass searches afresh, so a dialog that went away between passes is not
                // kept. The top-level widgets are tried only when the window has no such dialog
                // among its children.
                found = window->findChild<ConfirmDialog*>();
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (found == nullptr) {
                        found = qobject_cast<ConfirmDialog*>(w);
                    }
                }
                return found != nullptr && found->isVisible();
            },
            5000);
        return found;
    }

    // Runs one export from its row through the warning; the path shown afterwards.
    void exportAs(ExportFormat format, const QString& name) {
        // Set before the click, because the fake save dialog answers with it as soon as the export
        // asks for a path.
        saveDialog->answer = files.filePath(name);
        clickRow(screen->exportRow(format));
        ConfirmDialog* warning = warningDialog();
        ASSERT_NE(warning, nullptr);
        QTest::mouseClick(warning->confirmButton(), Qt::LeftButton);
        // isExporting() is also false before the export has begun, so the snack bar's text is
        // needed to tell finished from not started.
        ASSERT_TRUE(eventually([&] { return !screen->isExporting() && !snack().isEmpty(); }));
    }

    // The vault's items by name, as the export must give them.
    std::map<QString, VaultItem> itemsByName() {
        await(vault().loadAllItems());
        std::map<QString, VaultItem> out;
        // The local copy keeps the items alive for the loop; std::get throws if the vault is in
        // any state other than loaded.
        const StandaloneVaultState state = vault().state();
        for (const auto& item : std::get<StandaloneVaultLoaded>(state).items) {
            // Items are keyed by name, so the names in SetUp must differ: two equal ones would
            // collapse into one entry and the size checks would fail.
            out[item->name] = *item;
        }
        return out;
    }
};

// An absent value is expected as JSON null, which does not compare equal to an empty string.
Json text(const std::optional<QString>& v) {
    return v ? Json(v->toStdString()) : Json(nullptr);
}

} // namespace

TEST_F(SettingsExportTest, TheJsonExportIsAPrivateFilePythonReadsAsTheVault) {
    exportAs(ExportFormat::json, "kelvory_export.json");
    const QString path = files.filePath("kelvory_export.json");
    EXPECT_EQ(snack(), "Exported to " + path);
    // One entry in the list means the dialog was asked once, with this title and this suggested
    // name.
    EXPECT_EQ(saveDialog->asked, QStringList{"save_export / kelvory_export.json"});
    EXPECT_EQ(recorded.calls.count("dialog"), 1);

    const Json read = runPeer("export_file_peer.py", {"read-json", path});
    EXPECT_EQ(read["mode"], 0600);
    EXPECT_FALSE(read["bom"].get<bool>());
    EXPECT_EQ(read["data"]["encrypted"], false);
    const auto vaultItems = itemsByName();
    ASSERT_EQ(read["data"]["items"].size(), vaultItems.size());
    for (const Json& got : read["data"]["items"]) {
        // at() throws for a name the vault does not hold, so an unexpected item ends the test.
        const VaultItem& want = vaultItems.at(QString::fromStdString(got["name"].get<std::string>()));
        EXPECT_EQ(got["id"], want.id.toStdString());
        // The file's type numbers lie one above the enumerators' values: an enumerator of 0 is
        // expected as 1.
        EXPECT_EQ(got["type"], static_cast<int>(want.type) + 1);
        EXPECT_EQ(got["notes"], text(want.notes));
        EXPECT_EQ(got["favorite"], want.favorite);
        // A section that does not apply has to be missing altogether. contains() is true for a key
        // holding null, so a card with a null login would fail here.
        EXPECT_EQ(got.contains("login"), want.login.has_value());
        EXPECT_EQ(got.contains("card"), want.card.has_value());
        if (want.login) {
            EXPECT_EQ(got["login"]["username"], text(want.login->username));
            EXPECT_EQ(got["login"]["password"], text(want.login->password));
            EXPECT_EQ(got["login"]["uris"][0]["uri"], want.login->uris.first().toStdString());
        }
        if (want.card) {
            EXPECT_EQ(got["card"]["number"], text(want.card->number));
            EXPECT_EQ(got["card"]["code"], text(want.card->code));
        }
    }
}

TEST_F(SettingsExportTest, TheCsvExportIsAPrivateFilePythonReadsAsTheVault) {
    exportAs(ExportFormat::csv, "kelvory_export.csv");
    const QString path = files.filePath("kelvory_export.csv");
    EXPECT_EQ(snack(), "Exported to " + path);

    const Json read = runPeer("export_file_peer.py", {"read-csv", path});
    EXPECT_EQ(read["mode"], 0600);
    const Json& rows = read["rows"];
    const auto vaultItems = itemsByName();
    // One header row comes on top of the items, so three items give four rows, and the loop starts
    // at 1. A line break inside a field that was not quoted would add rows.
    ASSERT_EQ(rows.size(), vaultItems.size() + 1);
    // CSV has no null, so an absent value and an empty one both read as an empty string, unlike in
    // text() above.
    const auto field = [](const std::optional<QString>& v) { return v ? v->toStdString() : std::string(); };
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Json& row = rows[r];
        // The width is the same for every kind of item. An unquoted comma would add a column and
        // shift the rest, so this is checked before the fields are read by index.
        ASSERT_EQ(row.size(), 34u);
        const VaultItem& want = vaultItems.at(QString::fromStdString(row[3].get<std::string>()));
        EXPECT_EQ(row[1], want.favorite ? "1" : "0");
        EXPECT_EQ(row[4], field(want.notes));
        if (want.login) {
            EXPECT_EQ(row[2], "login");
            EXPECT_EQ(row[7], want.login->uris.first().toStdString());
            EXPECT_EQ(row[8], field(want.login->username));
            EXPECT_EQ(row[9], field(want.login->password));
        } else if (want.card) {
            EXPECT_EQ(row[2], "card");
            EXPECT_EQ(row[13], field(want.card->number));
        } else {
            EXPECT_EQ(row[2], "note");
        }
    }
}

TEST_F(SettingsExportTest, ADismissedSaveDialogIsSilentAndWritesNothing) {
    saveDialog->answer.reset();
    // exportAs cannot serve here: it sets a path and then waits for a snack bar, which must not
    // appear after a dismissal.
    clickRow(screen->exportRow(ExportFormat::csv));
    ConfirmDialog* warning = warningDialog();
    ASSERT_NE(warning, nullptr);
    QTest::mouseClick(warning->confirmButton(), Qt::LeftButton);
    // The recorded question shows that the export got as far as the save dialog; isExporting()
    // alone would also be false before it started.
    ASSERT_TRUE(eventually([&] { return saveDialog->asked.size() == 1 && !screen->isExporting(); }));
    // Gives a late snack bar the chance to appear before its absence is checked.
    settle();
    EXPECT_EQ(snack(), "");
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    EXPECT_TRUE(QDir(files.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
