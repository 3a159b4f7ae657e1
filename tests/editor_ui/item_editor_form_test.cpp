// The editor's working copy and the rules behind its widgets, without a screen: what a save
// builds from the form, the custom-field rows, tags, the folder tree and the expiry day.
#include "shell/editor/item_editor_form.h"

#include "core/item_json.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvory {
namespace {

VaultItem itemOf(CipherType type) {
    VaultItem item = VaultItem::createNew(type, DateTime::utcFromFields(2026, 1, 1));
    item.id = QStringLiteral("id-1");
    item.name = QStringLiteral("Item");
    return item;
}

TEST(ItemEditorForm, LoginTextsAreTrimmedExceptThePasswordAndBlankUrlRowsAreLeftOut) {
    VaultItem item = itemOf(CipherType::login);
    item.login = ItemLogin{};
    ItemEditorForm f = editorFormOf(item);
    ASSERT_EQ(f.uris, QStringList{QString()}); // one empty row for a login without URIs
    f.name = QStringLiteral("  Forum  ");
    f.username = QStringLiteral("  anna ");
    f.password = QStringLiteral(" secret ");
    f.totp = QStringLiteral("  JBSWY3DPEHPK3PXP \n");
    f.notes = QStringLiteral("  \n\t ");
    f.uris = {QStringLiteral("  https://a.example "), QStringLiteral("   "), QStringLiteral("ssh://b")};
    const VaultItem built = buildItemFromForm(item, f);
    EXPECT_EQ(built.name, "Forum");
    EXPECT_EQ(built.login->username, "anna");
    EXPECT_EQ(built.login->password, " secret ");
    EXPECT_EQ(built.login->totp, "JBSWY3DPEHPK3PXP");
    EXPECT_EQ(built.notes, std::nullopt);
    EXPECT_EQ(built.login->uris, (QStringList{"https://a.example", "ssh://b"}));

    f.password.clear();
    f.uris = {QStringLiteral(" "), QString()};
    const VaultItem empty = buildItemFromForm(item, f);
    EXPECT_EQ(empty.login->password, std::nullopt);
    EXPECT_TRUE(empty.login->uris.isEmpty());
}

TEST(ItemEditorForm, ThePrivateKeyIsStoredExactlyWithItsFinalLineBreak) {
    VaultItem item = itemOf(CipherType::sshKey);
    ItemEditorForm f = editorFormOf(item);
    const QString key =
        QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbg==\n-----END OPENSSH PRIVATE KEY-----\n");
    f.privateKey = key;
    f.publicKey = QStringLiteral(" ssh-ed25519 AAAA me@host\n");
    f.fingerprint = QStringLiteral("SHA256:abc ");
    VaultItem built = buildItemFromForm(item, f);
    EXPECT_EQ(built.sshKey->privateKey, key);
    EXPECT_EQ(built.sshKey->publicKey, "ssh-ed25519 AAAA me@host");
    EXPECT_EQ(built.sshKey->keyFingerprint, "SHA256:abc");
    f.privateKey = QStringLiteral(" \n");
    EXPECT_EQ(buildItemFromForm(item, f).sshKey->privateKey, std::nullopt);
}

TEST(ItemEditorForm, OnlyThePartOfTheItemsTypeIsRebuiltAndHiddenIdentityFieldsStay) {
    VaultItem item = itemOf(CipherType::identity);
    item.identity = ItemIdentity{};
    item.identity->passportNumber = QStringLiteral("P123");
    item.identity->licenseNumber = QStringLiteral("L9");
    item.identity->ssn = QStringLiteral("000-00");
    item.identity->address3 = QStringLiteral("Floor 3");
    item.identity->firstName = QStringLiteral("Old");
    item.card = ItemCard{.number = QStringLiteral("4111")}; // another type's part, left alone
    item.reprompt = 2;
    item.folderId = QStringLiteral("f1");
    ItemEditorForm f = editorFormOf(item);
    EXPECT_FALSE(f.reprompt); // only 1 asks again
    f.firstName = QStringLiteral(" Anna ");
    f.cardNumber = QStringLiteral("9999"); // typed into a section that is not shown
    f.folderId.reset();
    const VaultItem built = buildItemFromForm(item, f);
    EXPECT_EQ(built.identity->firstName, "Anna");
    EXPECT_EQ(built.identity->passportNumber, "P123");
    EXPECT_EQ(built.identity->licenseNumber, "L9");
    EXPECT_EQ(built.identity->ssn, "000-00");
    EXPECT_EQ(built.identity->address3, "Floor 3");
    EXPECT_EQ(built.card->number, "4111");
    EXPECT_EQ(built.reprompt, 0);
    EXPECT_EQ(built.folderId, std::nullopt);
    EXPECT_EQ(built.id, item.id);
    EXPECT_EQ(built.revisionDate, item.revisionDate);
}

TEST(ItemEditorForm, UnsavedChangesAreWhatASaveWouldStore) {
    VaultItem item = itemOf(CipherType::login);
    item.login = ItemLogin{.password = QStringLiteral("pw"), .uris = {QStringLiteral("https://a")}};
    item.notes = QStringLiteral("note");
    ItemEditorForm f = editorFormOf(item);
    EXPECT_FALSE(formChangesItem(item, f));
    f.notes = QStringLiteral("note  "); // trimmed away on save: nothing would change
    f.uris << QString();                // an empty row stores nothing
    EXPECT_FALSE(formChangesItem(item, f));
    f.password = QStringLiteral("pw ");
    EXPECT_TRUE(formChangesItem(item, f));
    f = editorFormOf(item);
    f.tags << QStringLiteral("work");
    EXPECT_TRUE(formChangesItem(item, f));
}

TEST(CustomFieldRows, EmitTrimsNamesKeepsValuesAndBooleansKeepTheirOwnValue) {
    CustomField linked{QStringLiteral("Link"), QStringLiteral("x"), CustomFieldType::linked, 100};
    CustomFieldRows rows = CustomFieldRows::of(
        {CustomField{QStringLiteral("a"), QStringLiteral("1"), CustomFieldType::text, std::nullopt},
         CustomField{QStringLiteral("b"), QStringLiteral("true"), CustomFieldType::boolean, std::nullopt},
         linked});
    rows.names[0] = QStringLiteral("  Name  ");
    rows.values[0] = QStringLiteral("  value  ");
    rows.values[1] = QStringLiteral("typed while hidden");
    rows.names[2] = QStringLiteral("Renamed");
    QList<CustomField> out = rows.emitted();
    EXPECT_EQ(out[0].name, "Name");
    EXPECT_EQ(out[0].value, "  value  ");
    EXPECT_EQ(out[1].value, "true");
    EXPECT_EQ(out[2].type, CustomFieldType::linked);
    EXPECT_EQ(out[2].linkedId, 100);

    rows.addField();
    out = rows.emitted();
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(out[3].name, std::nullopt);
    EXPECT_EQ(out[3].value, std::nullopt);
    EXPECT_EQ(out[3].type, CustomFieldType::text);

    rows.changeType(0, CustomFieldType::hidden);
    EXPECT_TRUE(rows.obscured[0]);
    EXPECT_EQ(rows.emitted()[0].value, std::nullopt);
    EXPECT_EQ(rows.emitted()[0].name, "Name");
    rows.changeType(0, CustomFieldType::boolean);
    EXPECT_EQ(rows.emitted()[0].value, "false");
    rows.setBoolean(0, true);
    EXPECT_EQ(rows.emitted()[0].value, "true");
    rows.changeType(2, CustomFieldType::text);
    EXPECT_EQ(rows.emitted()[2].type, CustomFieldType::text);

    rows.removeField(1);
    EXPECT_EQ(rows.emitted().size(), 3);
    EXPECT_EQ(rows.names.size(), 3);
}

TEST(Tags, AddedTrimmedAndLowerCasedOnceExactDuplicatesAndBlanksAddNothing) {
    const QStringList stored{QStringLiteral("Work")};
    EXPECT_EQ(tagsWithAdded(stored, QStringLiteral("  Home ")), (QStringList{"Work", "home"}));
    EXPECT_EQ(tagsWithAdded(stored, QStringLiteral("work")), (QStringList{"Work", "work"}));
    EXPECT_EQ(tagsWithAdded(QStringList{"work"}, QStringLiteral(" WORK ")), std::nullopt);
    EXPECT_EQ(tagsWithAdded(stored, QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(tagsWithout(QStringList{"a", "b", "a"}, QStringLiteral("a")), QStringList{"b"});
}

QString describe(const std::vector<FolderPickerNode>& roots) {
    QStringList out;
    for (const auto& [depth, node] : flattenFolderTree(roots)) {
        out << QString(depth * 2, QLatin1Char(' ')) + node->label + QLatin1Char('=') +
                   node->folderId.value_or(QStringLiteral("-"));
    }
    return out.join(QLatin1Char('|'));
}

TEST(FolderTree, PathsBecomeNodesSortedByNameWithPathOnlyParents) {
    struct Case {
        QList<VaultFolder> folders;
        QString tree;
    };
    const std::vector<Case> cases{
        {{{"1", "Work"}, {"2", "Work/Clients"}, {"3", "Home"}}, "Home=3|Work=1|  Clients=2"},
        {{{"2", "Work/Clients"}}, "Work=-|  Clients=2"},
        {{{"4", "  A / /  B  "}}, "A=-|  B=4"},
        {{{"5", "/"}, {"6", "   "}, {"7", "x"}}, "x=7"},
        // Upper case sorts before lower case; of two equal paths the later in order wins.
        {{{"8", "beta"}, {"9", "Zeta"}, {"10", "Zeta "}}, "Zeta=10|beta=8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(buildFolderTree(c.folders)), c.tree) << c.tree.toStdString();
    }
}

TEST(FolderTree, TheFieldShowsTheLastSegmentOrNothingForAnUnlistedId) {
    const QList<VaultFolder> folders{{"1", "Work"}, {"2", "Work/ Clients "}, {"5", "/"}};
    EXPECT_EQ(selectedFolderLabel(folders, QStringLiteral("2")), "Clients");
    EXPECT_EQ(selectedFolderLabel(folders, QStringLiteral("1")), "Work");
    EXPECT_EQ(selectedFolderLabel(folders, QStringLiteral("5")), "");
    EXPECT_EQ(selectedFolderLabel(folders, QStringLiteral("gone")), std::nullopt);
    EXPECT_EQ(selectedFolderLabel(folders, std::nullopt), std::nullopt);
}

// Sets the process's time zone for one scope.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        m_old = old ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        m_had ? setenv("TZ", m_old.c_str(), 1) : unsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    std::string m_old;
};

TEST(ExpiryDate, APickedDayReadsBackAsThatDayInEveryTimeZone) {
    const char* zones[] = {"Pacific/Kiritimati", "Europe/Rome", "UTC", "America/Los_Angeles",
                           "Pacific/Pago_Pago"};
    for (const char* saved : zones) {
        for (const char* read : zones) {
            VaultItem item = itemOf(CipherType::login);
            item.login = ItemLogin{};
            OrderedJson stored;
            {
                ZoneScope zone(saved);
                ItemEditorForm f = editorFormOf(item);
                f.passwordExpiresAt = expiryFromDay(QDate(2026, 3, 5));
                stored = itemToJson(buildItemFromForm(item, f));
            }
            ZoneScope zone(read);
            const VaultItem back = itemFromJson(stored, DateTime::utcFromFields(2026, 1, 1));
            ASSERT_TRUE(back.login->passwordExpiresAt);
            EXPECT_EQ(formatExpiryDate(*back.login->passwordExpiresAt), "05/03/2026")
                << saved << " → " << read;
            EXPECT_EQ(
                expiryPickerRange(back.login->passwordExpiresAt, DateTime::utcFromFields(2026, 1, 1)).initial,
                QDate(2026, 3, 5));
        }
    }
}

TEST(ExpiryDate, ThePickerRunsFromYesterdayTo2100AndStartsNinetyDaysAhead) {
    ZoneScope zone("Europe/Rome");
    const DateTime now = DateTime::localFromFields(2026, 3, 5, 23, 30);
    const ExpiryPickerRange fresh = expiryPickerRange(std::nullopt, now);
    EXPECT_EQ(fresh.first, QDate(2026, 3, 4));
    EXPECT_EQ(fresh.last, QDate(2100, 1, 1));
    EXPECT_EQ(fresh.initial, QDate(2026, 6, 3));
    // A stored day before yesterday opens the picker on its first day.
    EXPECT_EQ(expiryPickerRange(DateTime::utcFromFields(2020, 1, 1), now).initial, QDate(2026, 3, 4));
    EXPECT_EQ(formatExpiryDate(DateTime::utcFromFields(2026, 3, 5)), "05/03/2026");
}

} // namespace
} // namespace kelvory
