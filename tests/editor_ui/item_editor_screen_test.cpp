// The item editor over the server vault: a whole account made by the independent server side,
// served by the fake server on loopback, the real repository and vault state; what the editor
// sends is opened by the peer with its own keys.
#include "editor_fixture.h"

#include "shell/editor/folder_picker_field.h"
#include "shell/editor/item_editor_lists.h"
#include "tools/ssh_key_generator.h"

#include "tests/session/peer_item.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>

#include <map>

namespace kelvory::test {
namespace {

TEST(ItemEditor, ANewLoginTypedIntoTheEditorReachesTheServerAsTyped) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::login, .folderId = "folder-2"});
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
        ItemEditorScreen* editor = openEditor(w, {.type = c.type});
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

// A card's expiry is checked where it is typed: what no card can have never gets in.
TEST(ItemEditor, TheCardExpiryTakesOnlyAMonthFromOneToTwelveAndAYearOfUpToFourDigits) {
    struct Case {
        const char* field;
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {"expMonthField", "13", "1"},     {"expMonthField", "07", "07"},     {"expMonthField", "12", "12"},
        {"expMonthField", "00", "0"},     {"expMonthField", "9", "9"},       {"expMonthField", "ab", ""},
        {"expYearField", "2031", "2031"}, {"expYearField", "20311", "2031"}, {"expYearField", "2o31", "231"},
    };
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::card});
    ASSERT_NE(editor, nullptr);
    for (const Case& c : cases) {
        typeInto(editor, c.field, c.typed);
        EXPECT_EQ(textField(editor, c.field)->text(), c.kept) << c.field << " " << c.typed;
    }
}

TEST(ItemEditor, AnEditKeepsWhatTheEditorDoesNotShowAndGoesOutAsAnUpdate) {
    EditorWorld w;
    w.echoUpdates("identity-personal");
    ItemEditorScreen* editor = openEditor(w, {.id = "identity-personal"});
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

constexpr const char* kRevised = "2026-03-01T00:00:00.000Z";

// Answers an update as a server that keeps it: the record it answers with, and serves on the
// next sync, is the request under the item's id and a new revision date, with the item's
// attachments as they were.
void keepUpdatesOf(EditorWorld& w, const QString& id) {
    w.server.route("PUT", "/api/ciphers/" + id, [&w, id](const RecordedRequest& request) {
        OrderedJson& stored = w.cipher(id);
        OrderedJson kept = OrderedJson::parse(request.body.toStdString());
        kept["id"] = id.toStdString();
        kept["revisionDate"] = kRevised;
        for (const char* key : {"attachments", "Attachments"}) {
            if (stored.contains(key)) {
                kept[key] = stored[key];
            }
        }
        stored = kept;
        FakeReply r;
        r.body = QByteArray::fromStdString(kept.dump());
        return r;
    });
}

// The item as the peer made it, in its decrypted form.
nlohmann::json expectedItem(const nlohmann::json& made, const char* id) {
    for (const nlohmann::json& item : made.at("expected")) {
        if (item.at("id") == id) {
            return item;
        }
    }
    throw std::runtime_error(std::string("no expected item ") + id);
}

// The item with changed values, by the rule the peer's check applies: a part's values merged
// into it, any other value replaced.
nlohmann::json withChanges(nlohmann::json item, const nlohmann::json& changes) {
    for (const auto& [key, value] : changes.items()) {
        if (value.is_object()) {
            for (const auto& [partKey, partValue] : value.items()) {
                item[key][partKey] = partValue;
            }
        } else {
            item[key] = value;
        }
    }
    return item;
}

void chooseFolder(ItemEditorScreen* editor, const QString& id) {
    QTest::mouseClick(editor->findChild<FolderPickerField*>()->box(), Qt::LeftButton);
    chooseFolderTile("folderTile:" + id);
}

void addTag(ItemEditorScreen* editor, const char* tag) {
    auto* input = editor->findChild<QLineEdit*>("tagInput");
    QTest::keyClicks(input, tag);
    QTest::keyClick(input, Qt::Key_Return);
    settle();
}

void retype(QLineEdit* line, const char* text) {
    line->selectAll();
    line->del();
    QTest::keyClicks(line, text);
}

// One stored item of each type with a value changed in each of its sections: the update opens
// on the server's side as the item with exactly those changes (its key, password history, URI
// match values, login extras, organisation and collections kept), and the vault shows the
// edited item at once and again once loaded from the server.
TEST(ItemEditor, AnEditInEachSectionOfEveryTypeReachesTheServerWithNothingElseLost) {
    using nlohmann::json;
    struct Case {
        const char* id;
        // What changes in the type's section, the folder, the reprompt switch and the tags.
        std::function<void(ItemEditorScreen*)> edit;
        json changes; // those changes, as the decrypted item holds them
        int fieldRow; // the custom field whose value changes; -1: one is added
    };
    const QString newKey =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjI=\n-----END OPENSSH PRIVATE KEY-----\n";
    const std::vector<Case> cases{
        {"login-own-key",
         [](ItemEditorScreen* e) {
             typeInto(e, "usernameField", "anna.b");
             retype(e->findChild<QLineEdit*>("passwordFieldInput"), "n3w pass");
             typeInto(e, "totpField", "JBSWY3DPEHPK3PXP");
             typeInto(e->findChild<QWidget*>("uriRow:0"), "uriField", "https://bank.example/signin");
             chooseFolder(e, "none");
             clickButton(e, "tagChip:money");
             addTag(e, "Travel");
         },
         {{"folderId", nullptr},
          {"tags", json::array({"work", "travel"})},
          {"login",
           {{"username", "anna.b"},
            {"password", "n3w pass"},
            {"totp", "JBSWY3DPEHPK3PXP"},
            {"uris", json::array({"https://bank.example/signin", "androidapp://com.bank"})}}}},
         0},
        {"note-personal",
         [](ItemEditorScreen* e) {
             chooseFolder(e, "folder-1");
             addTag(e, "Work");
         },
         {{"folderId", "folder-1"}, {"tags", json::array({"codes", "work"})}},
         -1},
        {"card-org",
         [](ItemEditorScreen* e) {
             typeInto(e, "cardholderNameField", "B N Other");
             typeInto(e, "expYearField", "2032");
             typeInto(e, "codeField", "456");
             e->findChild<QCheckBox*>("repromptSwitch")->click();
             chooseFolder(e, "folder-2");
             addTag(e, "Cards");
         },
         {{"folderId", "folder-2"},
          {"reprompt", 1},
          {"tags", json::array({"cards"})},
          {"card", {{"cardholderName", "B N Other"}, {"expYear", "2032"}, {"code", "456"}}}},
         0},
        {"identity-org",
         [](ItemEditorScreen* e) {
             typeInto(e, "titleField", "Ms");
             typeInto(e, "firstNameField", "Carla");
             typeInto(e, "emailField", "carla@example.org");
             typeInto(e, "cityField", "Milano");
             chooseFolder(e, "folder-1");
             clickButton(e, "tagChip:travel");
             addTag(e, "papers");
         },
         {{"folderId", "folder-1"},
          {"tags", json::array({"papers"})},
          {"identity",
           {{"title", "Ms"}, {"firstName", "Carla"}, {"email", "carla@example.org"}, {"city", "Milano"}}}},
         -1},
        {"ssh-org",
         [newKey](ItemEditorScreen* e) {
             typeInto(e, "publicKeyField", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB deploy@new");
             typeInto(e, "fingerprintField", "SHA256:new+print");
             clickButton(e, "privateKeyRevealButton");
             typeInto(e, "privateKeyField", newKey);
             chooseFolder(e, "folder-2");
             addTag(e, "ssh");
         },
         {{"folderId", "folder-2"},
          {"tags", json::array({"ssh"})},
          {"sshKey",
           {{"publicKey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB deploy@new"},
            {"keyFingerprint", "SHA256:new+print"},
            {"privateKey", newKey.toStdString()}}}},
         0},
    };
    EditorWorld w;
    // The update names the account it is encrypted for, as a server reads it from the token.
    w.store->values.insert("access_token", qs(w.made.at("accessToken")));
    json requests = json::array();
    std::string now; // of the one password change
    std::map<QString, json> edited;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        const json stored = expectedItem(w.made, c.id);
        keepUpdatesOf(w, id);
        ItemEditorScreen* editor = openEditor(w, {.id = id});
        ASSERT_NE(editor, nullptr);

        // The name, the notes and a custom field change in every item.
        json changes = c.changes;
        QLineEdit* name = textField(editor, "nameField")->lineEdit();
        name->end(false);
        QTest::keyClicks(name, " (edited)");
        changes["name"] = stored.at("name").get<std::string>() + " (edited)";
        typeInto(editor, "notesField", "edited notes");
        changes["notes"] = "edited notes";
        json fields = stored.at("fields");
        int row = c.fieldRow;
        if (row < 0) {
            clickButton(editor, "addFieldButton");
            row = static_cast<int>(fields.size());
            QTest::keyClicks(editor->findChild<QWidget*>(QStringLiteral("customField:%1").arg(row))
                                 ->findChild<QLineEdit*>("fieldName"),
                             "added");
            fields.push_back({{"name", "added"}, {"value", nullptr}, {"type", 0}, {"linkedId", nullptr}});
        }
        retype(editor->findChild<QWidget*>(QStringLiteral("customField:%1").arg(row))
                   ->findChild<QLineEdit*>("fieldValue"),
               "edited value");
        fields[static_cast<std::size_t>(row)]["value"] = "edited value";
        changes["fields"] = fields;
        c.edit(editor);

        const qint64 savedFrom = QDateTime::currentMSecsSinceEpoch();
        clickButton(editor, "saveButton");
        WAIT_FOR(!w.requestsTo("PUT", "/api/ciphers/" + id).empty() && !w.editorShown());
        const qint64 savedBy = QDateTime::currentMSecsSinceEpoch();
        const RecordedRequest sent = w.requestsTo("PUT", "/api/ciphers/" + id).back();

        // A changed password goes into the history at the moment of the save.
        if (changes.contains("login") && changes["login"].contains("password")) {
            now = json::parse(sent.body.toStdString())["login"]["passwordRevisionDate"].get<std::string>();
            const auto at = DateTime::parseIso8601(QString::fromStdString(now));
            ASSERT_TRUE(at) << now;
            EXPECT_GE(at->millisSinceEpoch(), savedFrom);
            EXPECT_LE(at->millisSinceEpoch(), savedBy);
        }
        requests.push_back(
            {{"id", c.id}, {"form", "update"}, {"text", sent.body.toStdString()}, {"changes", changes}});
        edited[id] = withChanges(stored, changes);
        expectSameItem(peerFormOf(w.item(id)), edited[id], "after the save");
    }

    const json checked = runPeer("vault_builder.py", {"check-requests"},
                                 {{"vault", w.made}, {"now", now}, {"requests", requests}});
    EXPECT_EQ(checked.at("checked"), cases.size());
    for (const json& problem : checked.at("problems")) {
        ADD_FAILURE() << problem.get<std::string>();
    }
    w.serveReply();
    await(w.vault->loadVault());
    await(w.vault->whenDecrypted());
    for (const auto& [id, item] : edited) {
        expectSameItem(peerFormOf(w.item(id)), withChanges(item, {{"revisionDate", kRevised}}), "reloaded");
    }
}

TEST(ItemEditor, AGeneratedOrPastedSshKeyIsStoredSoThatSshKeygenReadsIt) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::sshKey});
    ASSERT_NE(editor, nullptr);
    // Without a name the public line carries no comment.
    generateSshKeyIn(editor, "ed25519");
    EXPECT_EQ(editor->form().publicKey.split(' ').size(), 2) << editor->form().publicKey.toStdString();

    // Dismissing the chooser changes nothing and leaves the save available.
    const ItemEditorForm before = editor->form();
    clickButton(editor, "generateSshKeyButton");
    QDialog* chooser = shownDialog("sshKeyTypeDialog");
    ASSERT_NE(chooser, nullptr);
    chooser->reject();
    settle();
    EXPECT_FALSE(editor->isBusy());
    EXPECT_EQ(editor->form().publicKey, before.publicKey);

    // The trimmed name is the comment; a second key replaces all three fields.
    typeInto(editor, "nameField", "  Deploy key  ");
    generateSshKeyIn(editor, "ecdsa");
    const ItemEditorForm generated = editor->form();
    EXPECT_TRUE(generated.publicKey.startsWith("ecdsa-sha2-nistp256 "));
    EXPECT_TRUE(generated.publicKey.endsWith(" Deploy key")) << generated.publicKey.toStdString();
    EXPECT_NE(generated.privateKey, before.privateKey);
    EXPECT_NE(generated.fingerprint, before.fingerprint);
    EXPECT_EQ(textField(editor, "publicKeyField")->text(), generated.publicKey);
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
    editor = openEditor(w, {.type = CipherType::sshKey});
    typeInto(editor, "nameField", "Pasted");
    clickButton(editor, "privateKeyRevealButton");
    textField(editor, "privateKeyField")->textEdit()->insertPlainText(pasted);
    clickButton(editor, "saveButton");
    WAIT_FOR(w.creates().size() == 2 && !w.editorShown());

    for (const auto& [index, publicLine] :
         std::vector<std::pair<int, QString>>{{0, generated.publicKey}, {1, QString()}}) {
        const nlohmann::json opened = openedRequest(w.made, w.creates().at(index));
        const QString stored = qs(opened["sshKey"]["privateKey"]);
        EXPECT_TRUE(stored.endsWith('\n'));
        const ToolResult read = publicKeyOf(stored, w.dir.path());
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        if (!publicLine.isEmpty()) {
            EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), publicLine);
            EXPECT_EQ(qs(opened["sshKey"]["keyFingerprint"]), generated.fingerprint);
        }
    }
}

TEST(ItemEditor, ABlankNameIsRequiredAndNothingIsSent) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::login});
    typeInto(editor, "nameField", "   ");
    clickButton(editor, "saveButton");
    EXPECT_EQ(textField(editor, "nameField")->errorText(), "Required field");
    EXPECT_TRUE(w.editorShown());
    EXPECT_TRUE(w.creates().empty());
}

TEST(ItemEditor, AFailedSaveShowsTheErrorForTenSecondsAndASecondPressRetriesTheSameValues) {
    EditorWorld w;
    w.failCreates = true;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::secureNote});
    typeInto(editor, "nameField", "Codes");
    typeInto(editor, "notesField", "1111");
    clickButton(editor, "saveButton");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_TRUE(w.snackBars->isError());
    EXPECT_EQ(w.snackBars->text(), "The server could not complete the request (HTTP 500).");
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
