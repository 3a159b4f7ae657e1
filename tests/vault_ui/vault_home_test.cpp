// The vault home over a real loaded vault: an independent server side's whole account served
// by the fake server, decrypted by the real session layer, driven with QTest input.
#include "tests/vault_ui/vault_home_fixture.h"

#include "shell/vault/new_item_chooser.h"
#include "shell/vault/vault_folder_tree.h"

#include "kit/widgets/confirm_dialog.h"
#include "l10n/failure_text.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace kelvory;
using namespace kelvory::test;

namespace {

class VaultHomeTest : public PeerVaultSuite<> {
protected:
    VaultHomeWorld world{s_peer->replyText(), s_peer->masterKey};
    AppLanguage language;

    VaultWideLayout* wide() {
        world.load();
        return world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1200, 800));
    }
    QStringList shown(VaultItemList* list) { return shownRows(*list->model()); }
    // The strip that counts the offline changes, and its text; hidden at first.
    std::pair<QWidget*, QLabel*> pendingStrip(VaultItemList* list) {
        auto* pending = list->findChild<QWidget*>("pendingChangesBanner");
        auto* count = list->findChild<QLabel*>("pendingChangesText");
        EXPECT_NE(pending, nullptr);
        EXPECT_NE(count, nullptr);
        EXPECT_FALSE(pending && pending->isVisible());
        return {pending, count};
    }

    // The dialog open over the window, once it is.
    template <typename D = QDialog> D* openDialog() {
        D* found = nullptr;
        eventually([&] {
            for (QWidget* w : QApplication::allWidgets()) {
                if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) {
                    found = d;
                }
            }
            return found != nullptr;
        });
        return found;
    }
    QPushButton* button(QWidget* in, const QString& name) { return in->findChild<QPushButton*>(name); }
};

// The row of a tree's node, by path (an invalid index once there is none).
QModelIndex node(FolderTreeView* tree, const QString& path) {
    return tree->folderModel()->indexOfPath(path);
}
bool highlighted(FolderTreeView* tree, const QString& path) {
    return node(tree, path).data(FolderTreeModel::HighlightedRole).toBool();
}
void clickNode(FolderTreeView* tree, const QString& path, Qt::MouseButton button = Qt::LeftButton) {
    const QModelIndex at = node(tree, path);
    ASSERT_TRUE(at.isValid()) << path.toStdString();
    QTest::mouseClick(tree->viewport(), button, {}, tree->visualRect(at).center());
    settle();
}

const QStringList kActiveByName = {"Bank ✓",   "Company card",   "Deploy key",  "Home",
                                   "Passport", "Recovery codes", "Shared admin"};

} // namespace

TEST_F(VaultHomeTest, TheSidebarCountsTheActiveEntriesAndEachFilterShowsItsItems) {
    VaultWideLayout* home = wide();
    VaultSidebar* sidebar = home->sidebar();
    VaultItemList* list = home->itemList();
    EXPECT_EQ(shown(list), kActiveByName);
    // "All" counts what it shows: the seven entries outside the trash, not the trashed "Mail".
    EXPECT_EQ(sidebar->allTile()->count(), 7);
    EXPECT_TRUE(sidebar->allTile()->isHighlighted());
    const std::pair<CipherType, qsizetype> counts[] = {{CipherType::login, 2},
                                                       {CipherType::secureNote, 1},
                                                       {CipherType::card, 1},
                                                       {CipherType::identity, 2},
                                                       {CipherType::sshKey, 1}};
    for (const auto& [type, count] : counts) {
        EXPECT_EQ(sidebar->typeTile(type)->count(), count) << static_cast<int>(type);
    }
    EXPECT_EQ(sidebar->trashTile()->count(), 1);

    clickWidget(sidebar->typeTile(CipherType::identity));
    EXPECT_EQ(shown(list), (QStringList{"Home", "Passport"}));
    EXPECT_TRUE(sidebar->typeTile(CipherType::identity)->isHighlighted());
    EXPECT_FALSE(sidebar->allTile()->isHighlighted());

    // A collection, then a type: the type keeps the collection filter; "All" clears both.
    clickNode(sidebar->collectionTree(), "Travel");
    EXPECT_EQ(shown(list), (QStringList{"Passport"}));
    EXPECT_EQ(world.state()->collectionFilter, "col-3");
    clickWidget(sidebar->typeTile(CipherType::card));
    EXPECT_EQ(world.state()->collectionFilter, "col-3");
    EXPECT_EQ(shown(list), QStringList{}); // the card is not in Travel
    EXPECT_EQ(list->findChild<QLabel*>("emptyListText")->text(), "Vault is empty");
    clickWidget(sidebar->allTile());
    EXPECT_FALSE(world.state()->collectionFilter);
    EXPECT_EQ(shown(list), kActiveByName);

    // A folder empties the search first; "No folder" picks the entries without one.
    world.search.setText("zzz");
    world.vault->filters().setSearchQuery("zzz");
    clickNode(sidebar->folderTree(), QStringLiteral("Finance ✓"));
    EXPECT_EQ(list->searchField()->text(), "");
    EXPECT_EQ(shown(list), (QStringList{"Bank ✓"}));
    EXPECT_TRUE(highlighted(sidebar->folderTree(), QStringLiteral("Finance ✓")));
    clickWidget(sidebar->noFolderTile());
    EXPECT_EQ(shown(list), (QStringList{"Company card", "Deploy key", "Home", "Passport", "Shared admin"}));

    // Tags narrow together; the trash view ignores them and leaving it clears them.
    clickWidget(sidebar->allTile());
    clickWidget(sidebar->findChild<QPushButton*>("tag:work"));
    EXPECT_EQ(shown(list), (QStringList{"Bank ✓"}));
    clickWidget(sidebar->findChild<QPushButton*>("tag:codes"));
    EXPECT_EQ(shown(list), QStringList{});
    EXPECT_EQ(world.state()->tagFilter, (QSet<QString>{"work", "codes"}));

    // Entering the trash empties a typed search together with the state's.
    typeText(list->searchField(), "Ba");
    clickWidget(sidebar->trashTile());
    EXPECT_TRUE(world.state()->showTrash);
    EXPECT_EQ(list->searchField()->text(), "");
    EXPECT_EQ(world.state()->searchQuery, "");
    EXPECT_EQ(shown(list), (QStringList{"Mail"}));
    EXPECT_TRUE(sidebar->trashTile()->isHighlighted());
    clickWidget(sidebar->trashTile());
    EXPECT_TRUE(world.state()->tagFilter.isEmpty());
}

TEST_F(VaultHomeTest, ASearchGroupsByFolderAndAHeaderTapShowsThatFolder) {
    VaultWideLayout* home = wide();
    VaultItemList* list = home->itemList();
    // An item in the detail pane: the first letter typed empties it.
    clickRow(*list, "note-personal");
    ASSERT_TRUE(eventually([&] { return world.openedPages.size() == 1; }));
    EXPECT_EQ(world.openedPages[0]["route"], routeName<ItemDetailRoute>());
    EXPECT_EQ(world.openedPages[0]["id"], "note-personal");
    EXPECT_EQ(home->detailPane()->content()->objectName(), routeName<ItemDetailRoute>());

    // "Personal" holds an "a" itself, so its item matches by the folder's name.
    const QStringList withA = {"# Finance ✓", "Bank ✓",       "# Personal", "Recovery codes",
                               "# ",          "Company card", "Passport",   "Shared admin"};
    typeText(list->searchField(), "a");
    EXPECT_FALSE(world.state()->selectedItemId);
    EXPECT_EQ(home->detailPane()->content()->objectName(), "NoItemSelectedView");
    EXPECT_EQ(world.search.text(), "a");
    EXPECT_EQ(shown(list), withA);
    typeText(list->searchField(), "s");
    EXPECT_EQ(shown(list), (QStringList{"# ", "Passport"}));
    QTest::keyClick(list->searchField(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(shown(list), withA);

    // The "Personal" header: the search goes, the folder's items come.
    const QModelIndex header = list->model()->index(2);
    const QRect rect = list->listView()->visualRect(header);
    QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, {}, rect.center());
    settle();
    EXPECT_EQ(list->searchField()->text(), "");
    EXPECT_EQ(world.search.text(), "");
    EXPECT_EQ(world.state()->folderFilter, "folder-2");
    EXPECT_EQ(shown(list), (QStringList{"Recovery codes"}));

    typeText(list->searchField(), "nothing like it");
    EXPECT_EQ(list->findChild<QLabel*>("emptyListText")->text(), "No items match your search");
}

TEST_F(VaultHomeTest, SelectionModeTrashesRestoresAndDeletesForeverAndReportsFailures) {
    VaultWideLayout* home = wide();
    VaultItemList* list = home->itemList();
    longPressRow(*list, "identity-personal");
    EXPECT_EQ(world.state()->selectedIds, (QSet<QString>{"identity-personal"}));
    auto* count = list->findChild<QLabel*>("selectedCount");
    EXPECT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), "1 selected");
    // In selection mode a tap ticks, a long press does nothing, and no quick action is offered.
    clickRow(*list, "login-org-own-key");
    longPressRow(*list, "card-org");
    EXPECT_EQ(world.state()->selectedIds, (QSet<QString>{"identity-personal", "login-org-own-key"}));
    EXPECT_FALSE(rowOffersQuickFill(*list->model()->rowAt(list->model()->rowOfId("login-own-key")).entry,
                                    list->model()->selectionMode()));

    // A failing trash request: the error shows for 4 s, state and selection stay.
    world.server.route("PUT", "/api/ciphers/delete", FakeReply::json(500, {{"message", "disk full"}}));
    clickWidget(button(list, "moveToTrash"));
    ASSERT_TRUE(eventually([&] { return world.snackBars->isShowing(); }));
    EXPECT_TRUE(world.snackBars->isError());
    EXPECT_EQ(world.snackBars->text(), "The server could not complete the request (HTTP 500).");
    EXPECT_EQ(world.state()->selectedIds.size(), 2);
    EXPECT_TRUE(button(list, "moveToTrash")->isEnabled());
    world.clock->advance(4000);
    EXPECT_FALSE(world.snackBars->isShowing());

    world.server.route("PUT", "/api/ciphers/delete", FakeReply::empty(200));
    clickWidget(button(list, "moveToTrash"));
    ASSERT_TRUE(eventually([&] { return world.state()->selectedIds.isEmpty(); }));
    EXPECT_EQ(shown(list),
              (QStringList{"Bank ✓", "Company card", "Deploy key", "Passport", "Recovery codes"}));
    EXPECT_FALSE(count->isVisible());
    EXPECT_EQ(home->sidebar()->trashTile()->count(), 3);

    // In the trash, "Select all" takes every trashed entry the search leaves.
    clickWidget(home->sidebar()->trashTile());
    typeText(list->searchField(), "m"); // Mail, Home and Shared admin all hold an "m"
    longPressRow(*list, "login-pascal");
    clickWidget(button(list, "selectAll"));
    EXPECT_EQ(world.state()->selectedIds,
              (QSet<QString>{"login-pascal", "identity-personal", "login-org-own-key"}));
    EXPECT_FALSE(button(list, "moveToTrash")->isVisible());

    // Delete forever asks first; Cancel leaves the selection as it was.
    clickWidget(button(list, "deleteForever"));
    auto* ask = openDialog<ConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->findChildren<QLabel*>().size() >= 2, true);
    QStringList texts;
    for (QLabel* l : ask->findChildren<QLabel*>()) {
        texts << l->text();
    }
    EXPECT_TRUE(texts.contains("Permanently delete 3 items? This cannot be undone."))
        << texts.join("|").toStdString();
    clickWidget(ask->cancelButton());
    settle();
    EXPECT_EQ(world.state()->selectedIds.size(), 3);

    // Restore one at a time: the one that fails stops the run, the selection stays.
    clickWidget(list->findChild<QToolButton*>("clearSelection"));
    longPressRow(*list, "identity-personal");
    clickRow(*list, "login-pascal");
    world.server.route("PUT", "/api/ciphers/identity-personal/restore", FakeReply::empty(200));
    world.server.route("PUT", "/api/ciphers/login-pascal/restore",
                       FakeReply::json(500, {{"message", "nope"}}));
    clickWidget(button(list, "restoreSelected"));
    ASSERT_TRUE(eventually([&] { return world.snackBars->isShowing(); }));
    EXPECT_TRUE(world.snackBars->isError());
    EXPECT_EQ(world.state()->selectedIds.size(), 2);
    EXPECT_FALSE(world.state()->trashEntries().isEmpty());
    world.server.route("PUT", "/api/ciphers/login-pascal/restore", FakeReply::empty(200));
    clickWidget(button(list, "restoreSelected"));
    ASSERT_TRUE(eventually([&] { return world.state()->selectedIds.isEmpty(); }));
    EXPECT_EQ(shown(list), (QStringList{"# ", "Shared admin"})); // a search groups the trash too

    // One item is named in the singular; confirming deletes it for good.
    longPressRow(*list, "login-org-own-key");
    clickWidget(button(list, "deleteForever"));
    ask = openDialog<ConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    texts.clear();
    for (QLabel* l : ask->findChildren<QLabel*>()) {
        texts << l->text();
    }
    EXPECT_TRUE(texts.contains("Permanently delete 1 item? This cannot be undone."));
    world.server.route("DELETE", "/api/ciphers", FakeReply::empty(200));
    clickWidget(ask->confirmButton());
    ASSERT_TRUE(eventually([&] { return world.state()->trashEntries().isEmpty(); }));
    EXPECT_FALSE(world.state()->items.contains("login-org-own-key"));
    EXPECT_TRUE(world.state()->selectedIds.isEmpty());
}

TEST_F(VaultHomeTest, LoggingOutSaysHowManyOfflineEditsWaitAndKeepsThem) {
    VaultWideLayout* home = wide();
    const auto askLogOut = [&] {
        clickWidget(home->sidebar()->findChild<QWidget*>("tile:logout"));
        ConfirmDialog* ask = openDialog<ConfirmDialog>();
        QStringList texts;
        for (QLabel* l : ask ? ask->findChildren<QLabel*>() : QList<QLabel*>()) {
            texts << l->text();
        }
        return std::pair(ask, texts);
    };
    const QString explanation = "You will be signed out and vault keys will be cleared from memory.";
    auto [plain, plainTexts] = askLogOut();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plainTexts.contains(explanation)) << plainTexts.join("|").toStdString();
    clickWidget(plain->cancelButton());

    await(world.database->enqueueWrite("login-pascal", CacheJson::parse(R"({"v":1})")));
    await(world.database->enqueueWrite("identity-personal", CacheJson::parse(R"({"v":2})")));
    auto [ask, texts] = askLogOut();
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(texts.contains(explanation +
                               "\n\n2 changes made offline have not reached the server yet. They "
                               "stay on this device and are sent the next time this account logs in."))
        << texts.join("|").toStdString();
    clickWidget(ask->confirmButton());
    ASSERT_TRUE(eventually([&] { return world.state() == nullptr; }));
    EXPECT_EQ(await(world.database->pendingWriteCount()), 2); // kept for the account's next sign-in
}

// A refused offline edit is told in the user's words, and once it has been shown it is not
// told again.
TEST_F(VaultHomeTest, ARefusedOfflineEditIsToldWithItsReasonUntilShown) {
    world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1200, 800));
    const QString account = *await(world.database->signedInAccount());
    const auto toldAtLoad = [&] {
        world.load();
        return eventually([&] { return world.snackBars->isShowing(); }) ? world.snackBars->text() : QString();
    };
    await(world.database->refuseQueued(account, 0, "login-pascal", "Pascal", 404));
    EXPECT_EQ(toldAtLoad(),
              "Your offline change to \"Pascal\" was not saved: the item was deleted on another device.");
    ASSERT_TRUE(eventually([&] { return await(world.database->readRefusals()).isEmpty(); }));
    world.clock->advance(10000);

    await(world.database->refuseQueued(account, 0, "login-pascal", "Pascal", 404));
    await(world.database->refuseQueued(account, 0, "card-org", "Card", 400));
    EXPECT_EQ(toldAtLoad(),
              "2 offline changes were not saved: \"Pascal\" (deleted on another device), \"Card\" "
              "(refused by the server).");
    ASSERT_TRUE(eventually([&] { return await(world.database->readRefusals()).isEmpty(); }));
    world.clock->advance(10000);
    world.load();
    EXPECT_FALSE(world.snackBars->isShowing());
}

TEST_F(VaultHomeTest, QuickFillAndOpenUrlPassTheRepromptGate) {
    VaultItemList* list = wide()->itemList();
    // "Bank ✓" asks for the master password again: a refused dialog fills nothing.
    world.recorded.dialogAnswer = false;
    clickRow(*list, "login-own-key", RowAction::quickFill);
    ASSERT_TRUE(eventually([&] { return world.recorded.dialogs == 1; }));
    settle();
    EXPECT_TRUE(world.recorded.filled.isEmpty());
    world.recorded.dialogAnswer = std::nullopt; // dismissed
    clickRow(*list, "login-own-key", RowAction::openUrl);
    ASSERT_TRUE(eventually([&] { return world.recorded.dialogs == 2; }));
    settle();
    EXPECT_TRUE(world.recorded.opened.isEmpty());
    world.recorded.dialogAnswer = true;
    clickRow(*list, "login-own-key", RowAction::quickFill);
    ASSERT_TRUE(eventually([&] { return world.recorded.filled.size() == 1; }));
    EXPECT_EQ(world.recorded.filled, (QStringList{"login-own-key"}));
    // No re-prompt asked for: no dialog; a tap on an action is not a tap on the row.
    clickRow(*list, "login-org-own-key", RowAction::openUrl);
    ASSERT_TRUE(eventually([&] { return world.recorded.opened.size() == 1; }));
    EXPECT_EQ(world.recorded.opened, (QStringList{"https://admin.example"}));
    EXPECT_EQ(world.recorded.dialogs, 3);
    EXPECT_FALSE(world.state()->selectedItemId);
    // A card offers neither action.
    const VaultItemSummary& card = *list->model()->rowAt(list->model()->rowOfId("card-org")).entry;
    EXPECT_FALSE(rowOffersOpenUrl(card, false) || rowOffersQuickFill(card, false));
}

TEST_F(VaultHomeTest, TheNarrowLayoutFiltersByTypeFromItsBarAndOpensTheItemPage) {
    world.load();
    auto* narrow = world.show<VaultNarrowLayout>(VaultNarrowLayoutRoute{}, QSize(600, 900));
    ASSERT_NE(narrow, nullptr);
    EXPECT_TRUE(narrow->destination(0)->isChecked());
    world.vault->filters().setFolderFilter("folder-1");
    clickWidget(narrow->destination(3)); // Cards
    EXPECT_FALSE(world.state()->folderFilter);
    EXPECT_EQ(world.state()->typeFilter, CipherType::card);
    EXPECT_TRUE(narrow->destination(3)->isChecked());
    EXPECT_FALSE(narrow->destination(0)->isChecked());
    EXPECT_EQ(shownRows(*narrow->itemList()->model()), (QStringList{"Company card"}));

    // A row tap selects the item and opens its page at once.
    clickRow(*narrow->itemList(), "card-org");
    EXPECT_EQ(world.navigator->depth(), 2);
    ASSERT_FALSE(world.openedPages.isEmpty());
    EXPECT_EQ(world.openedPages.last()["route"], routeName<ItemDetailRoute>());
    EXPECT_EQ(world.openedPages.last()["id"], "card-org");
    EXPECT_EQ(world.state()->selectedItemId, "card-org");
    world.navigator->pop();

    // The drawer holds the sidebar; choosing in it keeps it open; closing it forgets its tree.
    clickWidget(narrow->findChild<QToolButton*>("openDrawer"));
    ASSERT_NE(narrow->drawer(), nullptr);
    clickWidget(narrow->drawer()->allTile());
    ASSERT_NE(narrow->drawer(), nullptr);
    EXPECT_TRUE(narrow->destination(0)->isChecked());
    narrow->drawer()->togglePath("Finance ✓");
    narrow->closeDrawer();
    settle();
    narrow->openDrawer();
    EXPECT_TRUE(narrow->drawer()->expandedPaths().isEmpty());
}

TEST_F(VaultHomeTest, BothLayoutsShareTheSearchText) {
    world.load();
    auto* narrow = world.show<VaultNarrowLayout>(VaultNarrowLayoutRoute{}, QSize(600, 900));
    typeText(narrow->itemList()->searchField(), "Pass");
    world.navigator->popToFirst();
    auto* wide = qobject_cast<VaultWideLayout*>(
        world.routes.create(VaultWideLayoutRoute{.searchController = &world.search}, nullptr));
    std::unique_ptr<QWidget> owner(wide);
    EXPECT_EQ(wide->itemList()->searchField()->text(), "Pass");
    EXPECT_EQ(shownRows(*wide->itemList()->model()), (QStringList{"# ", "Passport"}));
}

TEST_F(VaultHomeTest, FolderAndCollectionMenusRenameAndDeleteThroughTheVault) {
    VaultSidebar* sidebar = wide()->sidebar();
    // A collection's menu (a right click) only deletes.
    VaultFolderTree* collections = sidebar->collectionTree();
    clickNode(collections, "Engineering", Qt::RightButton);
    auto* menu = openDialog<QMenu>();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* a : menu->actions()) {
        entries << a->text();
    }
    EXPECT_EQ(entries, (QStringList{"Delete folder"}));
    menu->close();
    settle();

    world.server.route("DELETE", "/api/organizations/org-1/collections/col-1", FakeReply::empty(200));
    collections->deleteFromTree(node(collections, "Engineering"));
    auto* ask = openDialog<ConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    clickWidget(ask->confirmButton());
    ASSERT_TRUE(eventually([&] { return world.state()->collections.size() == 2; }));
    settle();
    EXPECT_FALSE(node(collections, "Engineering").isValid());

    // A rename to blanks does nothing; one the server refuses shows its error.
    VaultFolderTree* folders = sidebar->folderTree();
    ASSERT_TRUE(node(folders, "Personal").isValid());
    folders->renameFromTree(node(folders, "Personal"));
    QDialog* rename = openDialog<QDialog>();
    ASSERT_NE(rename, nullptr);
    auto* field = rename->findChild<QLineEdit*>("folderNameField");
    EXPECT_EQ(field->text(), "Personal");
    field->setText("   ");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_TRUE(rename->isVisible());
    field->setText("Private/Personal");
    world.server.route("PUT", "/api/folders/folder-2", FakeReply::json(500, {{"message", "no"}}));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return world.snackBars->isShowing(); }));
    EXPECT_TRUE(world.snackBars->isError());
    const auto puts = world.server.requests();
    EXPECT_TRUE(std::any_of(puts.begin(), puts.end(), [](const RecordedRequest& r) {
        return r.method == "PUT" && r.path == "/api/folders/folder-2";
    }));
}

TEST_F(VaultHomeTest, TheFolderTreeTakesFolderChangesInPlaceAndAnswersTheKeys) {
    VaultWideLayout* home = wide();
    VaultFolderTree* folders = home->sidebar()->folderTree();
    const QPersistentModelIndex finance = node(folders, QStringLiteral("Finance ✓"));
    ASSERT_TRUE(finance.isValid());
    folders->setFocus();
    folders->setCurrentIndex(finance);
    QSignalSpy resets(folders->folderModel(), &QAbstractItemModel::modelReset);

    // "Personal" moved under "Finance ✓": the parent stays the row it was, still current.
    world.server.route("PUT", "/api/folders/folder-2", FakeReply::empty(200));
    await(world.vault->renameFolderInVault("folder-2", QStringLiteral("Finance ✓/Personal")));
    settle();
    EXPECT_EQ(resets.count(), 0);
    ASSERT_TRUE(finance.isValid());
    EXPECT_EQ(folders->currentIndex(), QModelIndex(finance));
    EXPECT_FALSE(node(folders, "Personal").isValid());
    EXPECT_FALSE(folders->isExpanded(finance));

    // Right opens it, Down reaches the child, Enter makes it the filter.
    QTest::keyClick(folders, Qt::Key_Right);
    EXPECT_TRUE(home->sidebar()->expandedPaths().contains(QStringLiteral("Finance ✓")));
    QTest::keyClick(folders, Qt::Key_Down);
    EXPECT_EQ(folders->currentIndex(), node(folders, QStringLiteral("Finance ✓/Personal")));
    QTest::keyClick(folders, Qt::Key_Return);
    settle();
    EXPECT_EQ(world.state()->folderFilter, "folder-2");
    EXPECT_EQ(shown(home->itemList()), QStringList{"Recovery codes"});
    EXPECT_TRUE(highlighted(folders, QStringLiteral("Finance ✓/Personal")));

    // The menu key opens the current row's menu.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(4, 4), folders->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(folders, &menuKey);
    auto* menu = openDialog<QMenu>();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* a : menu->actions()) {
        entries << a->text();
    }
    EXPECT_EQ(entries, (QStringList{"Rename folder", "Delete folder"}));
    menu->close();
    settle();

    // Renamed once more: the branch stays open and the highlight follows the folder.
    await(world.vault->renameFolderInVault("folder-2", QStringLiteral("Finance ✓/Private")));
    settle();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(folders->isExpanded(finance));
    EXPECT_TRUE(highlighted(folders, QStringLiteral("Finance ✓/Private")));
    EXPECT_EQ(folders->sizeHint().height(), 2 * folders->visualRect(finance).height());
}

// A folder with children: its arrow only opens and closes it (no menu, no filter); its menu has
// a button of its own beside the arrow, shown under the pointer.
TEST_F(VaultHomeTest, AFoldersArrowOnlyOpensAndClosesItAndItsMenuHasItsOwnButton) {
    VaultWideLayout* home = wide();
    VaultFolderTree* folders = home->sidebar()->folderTree();
    world.server.route("PUT", "/api/folders/folder-2", FakeReply::empty(200));
    await(world.vault->renameFolderInVault("folder-2", QStringLiteral("Finance ✓/Personal")));
    settle();
    const QPersistentModelIndex finance = node(folders, QStringLiteral("Finance ✓"));
    ASSERT_TRUE(finance.isValid());
    const std::optional<QString> filterBefore = world.state()->folderFilter;
    const QRect arrow = FolderTreeView::arrowRect(folders->visualRect(finance));
    const QRect menuButton = folders->menuButtonRect(finance);
    EXPECT_FALSE(arrow.intersects(menuButton));

    for (const bool open : {true, false}) {
        QTest::mouseMove(folders->viewport(), arrow.center());
        QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, arrow.center());
        settle();
        EXPECT_EQ(folders->isExpanded(finance), open);
        EXPECT_EQ(home->sidebar()->expandedPaths().contains(QStringLiteral("Finance ✓")), open);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the arrow opened a menu";
        EXPECT_EQ(world.state()->folderFilter, filterBefore);
    }

    QTest::mouseMove(folders->viewport(), menuButton.center());
    QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, menuButton.center());
    auto* menu = openDialog<QMenu>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "folderMenu");
    EXPECT_FALSE(folders->isExpanded(finance));
    menu->close();
    settle();
}

TEST_F(VaultHomeTest, TheSidebarsNewItemOffersFiveTypesAndOpensTheEditor) {
    VaultSidebar* sidebar = wide()->sidebar();
    clickWidget(sidebar->findChild<QToolButton*>("sidebarNewItem"));
    QDialog* chooser = openDialog<QDialog>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->objectName(), "newItemTypeChooser");
    QStringList labels;
    for (QPushButton* b : chooser->findChildren<QPushButton*>()) {
        labels << b->text();
    }
    EXPECT_EQ(labels, (QStringList{"Logins", "Secure notes", "Cards", "Identities", "SSH keys"}));
    chooser->reject();
    settle();
    EXPECT_TRUE(world.openedPages.isEmpty()); // dismissed: nothing opens

    clickWidget(sidebar->findChild<QToolButton*>("sidebarNewItem"));
    chooser = openDialog<QDialog>();
    clickWidget(chooser->findChild<QPushButton*>("chooseType:2"));
    ASSERT_EQ(world.openedPages.size(), 1);
    EXPECT_EQ(world.openedPages[0]["route"], routeName<ItemEditorRoute>());
    EXPECT_EQ(world.openedPages[0]["type"], static_cast<int>(CipherType::card));
    EXPECT_FALSE(world.openedPages[0].contains("folderId"));
    EXPECT_EQ(world.navigator->depth(), 2);
}

TEST_F(VaultHomeTest, AFailedLoadOffersARetryAndACachedVaultSaysItIsOffline) {
    world.offline = true;
    auto* list = world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1200, 800))->itemList();
    await(world.vault->loadVault());
    settle();
    auto* error = list->findChild<QWidget*>("VaultLoadErrorView");
    ASSERT_TRUE(error->isVisible());
    // The catalogue's text for the failure, never its code.
    EXPECT_EQ(
        list->findChild<QLabel*>("loadErrorMessage")->text(),
        failureText(*AppLocalizations::of(list), std::get<VaultErrorState>(world.vault->state()).failure));
    EXPECT_FALSE(list->findChild<QLabel*>("loadErrorMessage")->text().contains("no_cache"));

    world.offline = false;
    clickWidget(button(list, "retryLoad"));
    ASSERT_TRUE(eventually([&] { return world.state() != nullptr; }));
    await(world.vault->whenDecrypted());
    settle();
    EXPECT_EQ(shownRows(*list->model()), kActiveByName);
    EXPECT_FALSE(list->findChild<QWidget*>("offlineBanner")->isVisible());

    // Out of reach again: the cached copy shows, with the banner.
    world.offline = true;
    world.load();
    EXPECT_TRUE(world.state()->fromCache);
    EXPECT_TRUE(list->findChild<QWidget*>("offlineBanner")->isVisible());
    EXPECT_EQ(shownRows(*list->model()), kActiveByName);
}

// The strips over the list, built in one theme, show the colours of the theme shown after a
// switch: the pending-changes strip in the primary colours, the offline one in its fixed orange.
TEST_F(VaultHomeTest, TheStripsOverTheListFollowAThemeSwitch) {
    applyTheme(Brightness::light);
    VaultItemList* list = wide()->itemList();
    auto* pending = list->findChild<QWidget*>("pendingChangesBanner");
    auto* count = list->findChild<QLabel*>("pendingChangesText");
    auto* offline = list->findChild<QWidget*>("offlineBanner");
    ASSERT_NE(pending, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(offline, nullptr);
    const QColor orange(0xFF, 0x98, 0x00);
    const auto colour = [](QWidget* w, QPalette::ColorRole role) {
        return w->palette().color(role).name(QColor::HexArgb).toStdString();
    };
    for (const Brightness b : {Brightness::dark, Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(b == Brightness::dark ? "dark" : "light");
        applyTheme(b);
        settle();
        const ColorScheme& s = appColorScheme(b);
        EXPECT_EQ(colour(count, count->foregroundRole()), s.primary.name(QColor::HexArgb).toStdString());
        EXPECT_EQ(colour(pending, pending->backgroundRole()),
                  withAlpha(s.primaryContainer, 90).name(QColor::HexArgb).toStdString());
        EXPECT_EQ(colour(offline, offline->backgroundRole()),
                  withAlpha(orange, 30).name(QColor::HexArgb).toStdString());
        for (QLabel* label : offline->findChildren<QLabel*>()) {
            EXPECT_EQ(colour(label, label->foregroundRole()), orange.name(QColor::HexArgb).toStdString());
        }
    }
}

// A queued row no account can claim (one an upgrade left naming no server) is never sent, and
// the list says so where it counts the changes that wait.
TEST_F(VaultHomeTest, QueuedChangesNoAccountCanClaimAreCountedBesideTheWaitingOnes) {
    const auto [pending, count] = pendingStrip(wide()->itemList());
    ASSERT_TRUE(pending && count);
    const auto db = await(world.database->openCacheDatabase());
    await(db->execute("INSERT INTO write_queue (cipher_id, action, payload_json, created_at, account) "
                      "VALUES ('c1', 'update', 'sealed', 'x', 'sub:before-servers')"));
    world.load();
    EXPECT_EQ(world.state()->unclaimableWrites, 1);
    EXPECT_EQ(world.state()->pendingWrites, 0);
    ASSERT_TRUE(pending->isVisible());
    EXPECT_EQ(count->text(), "1 offline change saved by an earlier version belongs to no account here and "
                             "will not be sent");
    world.offline = true;
    await(world.vault->toggleFavorite("login-own-key"));
    world.load();
    EXPECT_EQ(count->text(), "1 change pending sync\n1 offline change saved by an earlier version belongs to "
                             "no account here and will not be sent");
}

// The server stopped: each change made meanwhile waits in the queue, and the list says how many
// wait. The next load sends them and the count goes; one the server then refuses is named.
TEST_F(VaultHomeTest, ChangesMadeOfflineAreCountedUntilSentAndARefusedOneIsNamed) {
    const auto [pending, count] = pendingStrip(wide()->itemList());
    ASSERT_TRUE(pending && count);

    world.offline = true;
    await(world.vault->toggleFavorite("login-own-key"));
    settle();
    ASSERT_TRUE(pending->isVisible());
    EXPECT_EQ(count->text(), "1 change pending sync");
    await(world.vault->toggleFavorite("card-org"));
    settle();
    EXPECT_EQ(count->text(), "2 changes pending sync");
    EXPECT_FALSE(world.snackBars->isShowing()); // queued, not failed

    // Back: the first is taken, the second refused for good (no route: 404, the item is gone).
    world.offline = false;
    world.echoUpdates("login-own-key");
    world.load();
    EXPECT_EQ(world.server.requestsTo("/api/ciphers/login-own-key").size(), 1u);
    EXPECT_EQ(world.server.requestsTo("/api/ciphers/card-org").size(), 1u);
    EXPECT_FALSE(pending->isVisible());
    EXPECT_EQ(world.state()->pendingWrites, 0);
    ASSERT_TRUE(world.snackBars->isShowing());
    EXPECT_TRUE(world.snackBars->isError());
    EXPECT_EQ(
        world.snackBars->text(),
        "Your offline change to \"Company card\" was not saved: the item was deleted on another device.");
}
