// The item editor over the server vault: a whole account made by the independent server side,
// served by the fake server on loopback, the real repository and vault state; what the editor
// sends is opened by the peer with its own keys.
#include "editor_fixture.h"

#include "shell/editor/item_editor_lists.h"
#include "tools/ssh_key_generator.h"

#include <QCheckBox>
#include <QComboBox>

namespace kelvory::test {
namespace {

TEST(ItemEditor, ANewLoginTypedIntoTheEditorReachesTheServerAsTyped) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {{"type", 0}, {"folderId", "folder-2"}});
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>("editorTitle")->text(), "New item");
    EXPECT_EQ(editor->findChild<FolderPickerField*>()->box()->value(), "Personal");
    typeInto(editor, "nameField", "  Forum  ");
    typeInto(editor, "usernameField", " anna ");
    QTest::keyClicks(editor->findChild<QLineEdit*>("passwordFieldInput"), " pass word ");
    typeInto(editor, "totpField", " JBSWY3DPEHPK3PXP ");
    typeInto(editor, "notesField", "line one\n  line two  \n");
    // Three URL rows: a URI with blanks around it, an empty one, another URI.
    typeInto(editor, "uriField", "  https://forum.example  ");
    clickButton(editor, "addUrlButton");
    clickButton(editor, "addUrlButton");
    auto rows = editor->findChildren<EditorTextField*>("uriField");
    ASSERT_EQ(rows.size(), 3);
    QTest::keyClicks(rows[2]->lineEdit(), "ssh://me@host");
    editor->findChild<QCheckBox*>("repromptSwitch")->click();
    QTest::keyClicks(editor->findChild<QLineEdit*>("tagInput"), "  Travel ");
    QTest::keyClick(editor->findChild<QLineEdit*>("tagInput"), Qt::Key_Return);
    clickButton(editor, "addFieldButton");
    settle();
    QTest::keyClicks(editor->findChild<QLineEdit*>("fieldName"), " pin ");
    QTest::keyClick(editor->findChild<QComboBox*>("fieldType"), Qt::Key_Down); // Hidden
    settle();
    QTest::keyClicks(editor->findChild<QLineEdit*>("fieldValue"), " 1234 ");

    clickButton(editor, "saveButton");
    WAIT_FOR(!w.creates().empty() && !w.editorShown());
    const nlohmann::json opened = openedRequest(w.made, w.creates().at(0));
    EXPECT_EQ(opened["name"], "Forum");
    EXPECT_EQ(opened["notes"], "line one\n  line two");
    EXPECT_EQ(opened["folderId"], "folder-2");
    EXPECT_EQ(opened["reprompt"], 1);
    EXPECT_EQ(opened["tags"], nlohmann::json::array({"travel"}));
    EXPECT_EQ(opened["fields"], nlohmann::json::parse(R"([{"name":"pin","value":" 1234 ","type":1}])"));
    EXPECT_EQ(opened["login"]["username"], "anna");
    EXPECT_EQ(opened["login"]["password"], " pass word ");
    EXPECT_EQ(opened["login"]["totp"], "JBSWY3DPEHPK3PXP");
    EXPECT_EQ(opened["login"]["uris"], nlohmann::json::array({"https://forum.example", "ssh://me@host"}));
    EXPECT_EQ(opened["login"]["passwordExpiresAt"], nullptr);
    // The vault shows the new item at once.
    EXPECT_EQ(w.item("new-1").name, "Forum");
}

// One new item of each other type, its fields typed in and read back by the server side.
TEST(ItemEditor, EveryOtherTypeIsCreatedWithItsSectionsValues) {
    struct Case {
        CipherType type;
        std::vector<std::pair<QString, QString>> typed;
        const char* part;
        nlohmann::json expected;
    };
    const std::vector<Case> cases{
        {CipherType::card,
         {{"cardholderNameField", " A N Other "},
          {"brandField", "Visa"},
          {"cardNumberField", "4111 1111"},
          {"expMonthField", "07"},
          {"expYearField", "2031"},
          {"codeField", " 123 "}},
         "card",
         {{"cardholderName", "A N Other"},
          {"brand", "Visa"},
          {"number", "4111 1111"},
          {"expMonth", "07"},
          {"expYear", "2031"},
          {"code", "123"}}},
        {CipherType::identity,
         {{"titleField", "Dr"},
          {"firstNameField", " Anna "},
          {"lastNameField", "Rossi"},
          {"companyField", "ACME"},
          {"emailField", "anna@example.org"},
          {"phoneField", "+39 06"},
          {"address1Field", "Via Roma 1"},
          {"cityField", "Roma"},
          {"stateField", "RM"},
          {"postalCodeField", "00100"},
          {"countryField", "IT"},
          {"identityUsernameField", "arossi"}},
         "identity",
         {{"title", "Dr"},
          {"firstName", "Anna"},
          {"middleName", nullptr},
          {"lastName", "Rossi"},
          {"address1", "Via Roma 1"},
          {"address2", nullptr},
          {"address3", nullptr},
          {"city", "Roma"},
          {"state", "RM"},
          {"postalCode", "00100"},
          {"country", "IT"},
          {"company", "ACME"},
          {"email", "anna@example.org"},
          {"phone", "+39 06"},
          {"ssn", nullptr},
          {"username", "arossi"},
          {"passportNumber", nullptr},
          {"licenseNumber", nullptr}}},
        {CipherType::secureNote, {{"notesField", "only a note"}}, nullptr, nullptr},
    };
    EditorWorld w;
    for (const Case& c : cases) {
        ItemEditorScreen* editor = openEditor(w, {{"type", static_cast<int>(c.type)}});
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->findChild<QWidget*>("loginSection"), nullptr);
        typeInto(editor, "nameField", "Item");
        for (const auto& [field, text] : c.typed) {
            typeInto(editor, field, text);
        }
        const size_t before = w.creates().size();
        clickButton(editor, "saveButton");
        WAIT_FOR(w.creates().size() == before + 1 && !w.editorShown());
        const nlohmann::json opened = openedRequest(w.made, w.creates().back());
        EXPECT_EQ(opened["type"], cipherTypeServerNumber(c.type));
        if (c.part) {
            EXPECT_EQ(opened[c.part], c.expected) << c.part;
        } else {
            EXPECT_EQ(opened["notes"], "only a note");
        }
    }
}

TEST(ItemEditor, AnEditKeepsWhatTheEditorDoesNotShowAndGoesOutAsAnUpdate) {
    EditorWorld w;
    w.echoUpdates("identity-personal");
    ItemEditorScreen* editor = openEditor(w, {{"id", "identity-personal"}});
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>("editorTitle")->text(), "Edit");
    // Address line 3, the social security, passport and licence numbers have no field.
    for (const char* hidden : {"address3Field", "ssnField", "passportNumberField", "licenseNumberField"}) {
        EXPECT_EQ(editor->findChild<EditorTextField*>(hidden), nullptr) << hidden;
    }
    typeInto(editor, "firstNameField", "Carla");
    clickButton(editor, "saveButton");
    WAIT_FOR(!w.requestsTo("PUT", "/api/ciphers/identity-personal").empty() && !w.editorShown());
    EXPECT_TRUE(w.creates().empty());
    const nlohmann::json opened = openedRequest(
        w.made, w.requestsTo("PUT", "/api/ciphers/identity-personal").at(0), "identity-personal");
    EXPECT_EQ(opened["identity"]["firstName"], "Carla");
    EXPECT_EQ(opened["identity"]["address3"], "third address line");
    EXPECT_EQ(opened["identity"]["ssn"], "123-45-6789");
}

TEST(ItemEditor, AGeneratedOrPastedSshKeyIsStoredSoThatSshKeygenReadsIt) {
    EditorWorld w;
    std::vector<SshKeyPair> made;
    w.tools().sshKeyGenerator = [&made](QWidget*, std::function<void(const GeneratedSshKey&)> generated) {
        made.push_back(generateEd25519SshKey(QStringLiteral("me@host")));
        generated({made.back().privateKey, made.back().publicKey, made.back().fingerprint});
    };
    // Generated: twice, the second key replacing every field of the first.
    ItemEditorScreen* editor = openEditor(w, {{"type", static_cast<int>(CipherType::sshKey)}});
    ASSERT_NE(editor, nullptr);
    typeInto(editor, "nameField", "Deploy");
    clickButton(editor, "generateSshKeyButton");
    clickButton(editor, "generateSshKeyButton");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(textField(editor, "publicKeyField")->text(), made[1].publicKey);
    EXPECT_TRUE(editor->findChild<QLabel*>("privateKeyMask")->isVisible()); // stays hidden
    clickButton(editor, "saveButton");
    WAIT_FOR(w.creates().size() == 1 && !w.editorShown());

    // Pasted: a key made by ssh-keygen itself.
    const QString keyPath = w.dir.filePath("pasted");
    ASSERT_EQ(
        runTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "pasted", "-f", keyPath}).exitCode, 0);
    QFile pastedFile(keyPath);
    ASSERT_TRUE(pastedFile.open(QIODevice::ReadOnly));
    const QString pasted = QString::fromUtf8(pastedFile.readAll());
    editor = openEditor(w, {{"type", static_cast<int>(CipherType::sshKey)}});
    typeInto(editor, "nameField", "Pasted");
    clickButton(editor, "privateKeyRevealButton");
    textField(editor, "privateKeyField")->textEdit()->insertPlainText(pasted);
    clickButton(editor, "saveButton");
    WAIT_FOR(w.creates().size() == 2 && !w.editorShown());

    for (const auto& [index, publicLine] :
         std::vector<std::pair<int, QString>>{{0, made[1].publicKey}, {1, QString()}}) {
        const nlohmann::json opened = openedRequest(w.made, w.creates().at(index));
        const QString stored = qs(opened["sshKey"]["privateKey"]);
        EXPECT_TRUE(stored.endsWith('\n'));
        const ToolResult read = publicKeyOf(stored, w.dir.path());
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        if (!publicLine.isEmpty()) {
            EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), publicLine);
            EXPECT_EQ(qs(opened["sshKey"]["keyFingerprint"]), made[1].fingerprint);
        }
    }
}

TEST(ItemEditor, ABlankNameIsRequiredAndNothingIsSent) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {{"type", 0}});
    typeInto(editor, "nameField", "   ");
    clickButton(editor, "saveButton");
    EXPECT_EQ(textField(editor, "nameField")->errorText(), "Required field");
    EXPECT_TRUE(w.editorShown());
    EXPECT_TRUE(w.creates().empty());
}

TEST(ItemEditor, AFailedSaveShowsTheErrorForTenSecondsAndASecondPressRetriesTheSameValues) {
    EditorWorld w;
    w.failCreates = true;
    ItemEditorScreen* editor = openEditor(w, {{"type", 1}});
    typeInto(editor, "nameField", "Codes");
    typeInto(editor, "notesField", "1111");
    clickButton(editor, "saveButton");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_TRUE(w.snackBars->isError());
    EXPECT_EQ(w.snackBars->text(), "Error");
    EXPECT_TRUE(w.editorShown());
    EXPECT_FALSE(editor->isBusy());
    EXPECT_EQ(textField(editor, "notesField")->text(), "1111");
    w.clock->advance(9'900);
    EXPECT_TRUE(w.snackBars->isShowing());
    w.clock->advance(200);
    EXPECT_FALSE(w.snackBars->isShowing());

    w.failCreates = false;
    clickButton(editor, "saveButton");
    WAIT_FOR(w.creates().size() == 2 && !w.editorShown());
    EXPECT_EQ(openedRequest(w.made, w.creates()[0]), openedRequest(w.made, w.creates()[1]));
}

} // namespace
} // namespace kelvory::test
