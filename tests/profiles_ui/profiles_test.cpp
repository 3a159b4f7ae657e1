// The vault profiles' switcher, manager and editor over the real profiles notifier on an
// in-memory secret store; the manager's folder chips over a list of folders.
#include "profiles_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>

namespace kelvory::test {
namespace {

// Saves a new profile without touching its icon, colour or options, after two attempts that must
// store nothing. Since saving is asynchronous, the test waits for the list to grow before it reads
// the result.
TEST(ProfileEditor, ANewProfileSavedUnchangedHasTheFirstIconAndColourAndTheDefaultOptions) {
    ProfilesWorld w;
    w.navigator->push(VaultProfileEditorRoute{});
    auto* editor = w.top<VaultProfileEditor>();
    ASSERT_NE(editor, nullptr);
    // A blank name is refused and nothing is stored.
    QTest::keyClicks(editor->nameField(), "   ");
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(w.snackBars->text(), "Name is required.");
    EXPECT_TRUE(w.list().isEmpty());
    // The same page pointer shows that the refused save left this editor open and did not replace
    // it.
    EXPECT_EQ(w.top<VaultProfileEditor>(), editor);
    // Enter in the name saves nothing either.
    editor->nameField()->setText("  Family ");
    QTest::keyClick(editor->nameField(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(w.list().isEmpty());

    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    spinUntil([&] { return w.list().size() == 1; });
    settle();
    const VaultProfile& saved = w.list().first();
    // The field held "  Family ", so the name is trimmed before it is stored.
    EXPECT_EQ(saved.name, "Family");
    EXPECT_EQ(saved.iconCodePoint, 59124);
    EXPECT_EQ(saved.colorValue, 0xFF2196F3);
    EXPECT_TRUE(saved.folderIds.isEmpty());
    EXPECT_FALSE(saved.includeNoFolder);
    EXPECT_TRUE(saved.includeOrgs);
    EXPECT_FALSE(w.profiles().activeProfile().has_value()); // a new profile is not activated
    EXPECT_EQ(w.navigator->depth(), 1);                     // the editor closed
}

TEST(ProfileEditor, AnIconOrColourNotOfferedIsKeptUntilAnotherIsChosen) {
    ProfilesWorld w(twoProfiles());
    w.navigator->push(VaultProfileEditorRoute{.id = "bbbbbbbbbbbbbbbb"});
    auto* editor = w.top<VaultProfileEditor>();
    ASSERT_NE(editor, nullptr);
    // With no tile or dot selected, the editor must not fall back to its first choice, or saving
    // another change would silently overwrite the stored icon and colour.
    for (auto* tile : editor->iconTiles()) {
        EXPECT_FALSE(tile->isSelected());
    }
    for (auto* dot : editor->colorDots()) {
        EXPECT_FALSE(dot->isSelected());
    }
    EXPECT_FALSE(editor->includeOrgs()->isChecked());
    // An unrelated option is changed so that the save has a visible effect to wait for, while the
    // icon and colour should come through as they were.
    editor->includeNoFolder()->setChecked(true);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    spinUntil([&] { return w.list()[1].includeNoFolder; });
    EXPECT_EQ(w.list()[1].iconCodePoint, 12345);
    EXPECT_EQ(w.list()[1].colorValue, 4278190335);
    EXPECT_EQ(profileIconFor(12345), profileIconFor(58519)); // drawn as the person outline

    w.navigator->push(VaultProfileEditorRoute{.id = "bbbbbbbbbbbbbbbb"});
    // Each push creates a new editor, so the pointer has to be fetched again; the earlier page
    // closes after its save.
    editor = w.top<VaultProfileEditor>();
    QTest::mouseClick(editor->iconTiles()[9], Qt::LeftButton);
    QTest::mouseClick(editor->colorDots()[3], Qt::LeftButton);
    EXPECT_TRUE(editor->iconTiles()[9]->isSelected());
    EXPECT_TRUE(editor->colorDots()[3]->isSelected());
    EXPECT_EQ(w.list()[1].iconCodePoint, 12345); // nothing stored before Save
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    spinUntil([&] { return w.list()[1].iconCodePoint == profileIconChoices()[9].codePoint; });
    EXPECT_EQ(w.list()[1].colorValue, 0xFFFF9800);
    EXPECT_EQ(w.list()[1].name, "Odd");
}

// Builds tiles directly with a folder list, because the world's own vault is closed and has no
// folders to offer.
TEST(ProfileManager, TilesSummariseAndChipTheFoldersThatExist) {
    ProfilesWorld w(twoProfiles());
    const VaultProfile& work = w.list().first();
    const QList<VaultFolder> folders{{"f1", "Projects"}, {"f2", "Clients"}, {"f3", "Other"}};
    VaultProfileTile tile(
        work, &folders, [] {}, [] {}, w.navigator);
    // The summary counts all three stored ids, including "gone". The chips name the two that match
    // a folder and put the remaining 3 - 2 = 1 into "+1"; "Other" exists but is not in the
    // profile, so it does not appear.
    EXPECT_EQ(tile.summary(),
              QString::fromUtf8("3 folders \u00b7 includes no-folder \u00b7 includes organizations"));
    EXPECT_EQ(tile.chipTexts(), (QStringList{"Projects", "Clients", "+1"}));
    // A null list stands for folders that are not available yet, so no chips appear, not even a
    // count.
    VaultProfileTile unloaded(
        work, nullptr, [] {}, [] {}, w.navigator);
    EXPECT_TRUE(unloaded.chipTexts().isEmpty());
    // The order is case-sensitive: "B" (66) sorts before "a" (97) and "b" (98). Ignoring case
    // would put "a" first.
    EXPECT_EQ(sortedVaultFolders({{"1", "b"}, {"2", "B"}, {"3", "a"}}).first().name, "B");
}

TEST(ProfileManager, DeletingTheActiveProfileAfterTheQuestionReturnsToAllProfiles) {
    ProfilesWorld w(twoProfiles());
    await(w.profiles().selectProfile(QStringLiteral("aaaaaaaaaaaaaaaa")));
    settle();
    EXPECT_EQ(w.switcher->shownName(), "Work");
    w.switcher->selectProfileFromMenu(VaultProfileSwitcher::kManage);
    settle();
    auto* manager = w.top<VaultProfilesScreen>();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(w.profiles().activeProfile()->id, "aaaaaaaaaaaaaaaa"); // opening the manager changes nothing
    ASSERT_EQ(manager->tiles().size(), 2);

    // Clicks delete on the first tile and answers the dialog. The click must return while the
    // dialog is open, or the lines after it could not find and press its buttons. ASSERT_NE leaves
    // only this lambda, so after a missing dialog the test goes on with the lines below the call.
    const auto deleteFirst = [&](bool confirm) {
        QTest::mouseClick(manager->tiles().first()->findChild<QToolButton*>("deleteProfileButton"),
                          Qt::LeftButton);
        settle();
        auto* dialog = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
        settle();
    };
    deleteFirst(false);
    EXPECT_EQ(w.list().size(), 2);
    deleteFirst(true);
    spinUntil([&] { return w.list().size() == 1; });
    settle();
    // Removing the profile must also end its selection, otherwise the switcher would go on
    // filtering by an id that no longer exists.
    EXPECT_FALSE(w.profiles().activeProfile().has_value());
    EXPECT_EQ(w.switcher->shownName(), "All profiles");
    EXPECT_EQ(manager->tiles().size(), 1);
}

TEST(ProfileSwitcher, TheMenuListsAllProfilesTheManagerAndChecksTheActiveOne) {
    ProfilesWorld w(twoProfiles());
    std::unique_ptr<QMenu> menu(w.switcher->buildMenu());
    QStringList values;
    // Each entry is identified by its data, not its label, and a star marks the checked one.
    // Nothing has been selected yet, so the star belongs to "__all__".
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            values << action->data().toString() + (action->isChecked() ? "*" : "");
        }
    }
    EXPECT_EQ(values, (QStringList{"__all__*", "aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "__manage__"}));
    w.switcher->selectProfileFromMenu("bbbbbbbbbbbbbbbb");
    spinUntil([&] { return w.profiles().activeProfile().has_value(); });
    settle();
    EXPECT_EQ(w.switcher->shownName(), "Odd");
    EXPECT_EQ(w.store->values.value("vault_active_profile_id"), "bbbbbbbbbbbbbbbb");
    w.switcher->selectProfileFromMenu(VaultProfileSwitcher::kAll);
    spinUntil([&] { return !w.profiles().activeProfile().has_value(); });
    // Choosing all profiles removes the key; "__all__" is a menu value and must not be stored as
    // if it were a profile id.
    EXPECT_FALSE(w.store->values.contains("vault_active_profile_id"));
}

} // namespace
} // namespace kelvory::test
