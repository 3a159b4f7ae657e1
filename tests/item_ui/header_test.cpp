// The item view's header over the real vault state: which actions an item offers, its two
// layouts, and the vault changes it starts.
#include "item_ui_fixture.h"

#include "kit/widgets/confirm_dialog.h"
#include "shell/item/item_detail_header.h"
#include "shell/item/item_detail_view.h"

#include <QLabel>
#include <QPushButton>

namespace kelvory::test {
namespace {

class HeaderTest : public ::testing::Test {
protected:
    ItemViewWorld w;

    ItemDetailHeader* headerOf(const QString& id) {
        auto* page = qobject_cast<ItemDetailPage*>(w.showPage(id));
        return page && page->view() ? page->view()->header() : nullptr;
    }
};

TEST_F(HeaderTest, TheActionsFollowTheItemsTypeCredentialsAndTrash) {
    const QStringList active{"favoriteButton", "moveToTrashButton", "editButton"};
    const std::vector<std::pair<QString, QStringList>> cases{
        {"login-own-key", QStringList{"openUrlButton", "quickFillButton"} + active},
        {"card-org", active},
        {"identity-org", active},
        {"ssh-org", active},
        {"note-personal", active},
        {"login-pascal",
         {"openUrlButton", "quickFillButton", "favoriteButton", "restoreButton", "deleteForeverButton"}},
    };
    for (const auto& [id, actions] : cases) {
        SCOPED_TRACE(id.toStdString());
        ItemDetailHeader* header = headerOf(id);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->shownActions(), actions);
        w.navigator->pop();
    }
}

TEST_F(HeaderTest, FillIsOfferedForAPasswordAloneButNotForALoginWithNeither) {
    ItemDetailHeader* header = headerOf("login-org-own-key");
    ASSERT_NE(header, nullptr);
    VaultItem item = w.item("login-org-own-key");
    ItemLogin login = *item.login;
    login.username.reset();
    header->setItem(copyItemWith(item, {.login = login}));
    EXPECT_TRUE(header->shownActions().contains("quickFillButton"));
    login.password.reset();
    login.uris.clear();
    header->setItem(copyItemWith(item, {.login = login}));
    EXPECT_FALSE(header->shownActions().contains("quickFillButton"));
    EXPECT_FALSE(header->shownActions().contains("openUrlButton"));
}

TEST_F(HeaderTest, OneRowFrom480PixelsTwoRowsBelow) {
    ItemDetailHeader header(*w.container, {});
    header.setItem(w.item("login-own-key"));
    header.show();
    for (const auto& [width, oneRow] :
         std::vector<std::pair<int, bool>>{{480, true}, {479, false}, {700, true}}) {
        header.resize(width, 200);
        settle();
        EXPECT_EQ(header.isOneRow(), oneRow) << width;
        const QWidget* buttons = header.findChild<QWidget*>("headerActions");
        const QWidget* name = header.findChild<QLabel*>("itemName");
        if (oneRow) {
            EXPECT_LT(name->mapTo(&header, QPoint()).x(), buttons->mapTo(&header, QPoint()).x()) << width;
            EXPECT_EQ(buttons->mapTo(&header, QPoint()).y(), 0) << width;
        } else {
            EXPECT_GT(buttons->mapTo(&header, QPoint()).y(),
                      name->mapTo(&header, QPoint()).y() + name->height());
            EXPECT_EQ(buttons->geometry().right(), header.contentsRect().right()); // aligned to the end
        }
    }
}

TEST_F(HeaderTest, NameTypeOrganisationAndFolderLines) {
    ItemDetailHeader* bank = headerOf("login-own-key");
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->findChild<QLabel*>("itemName")->text(), "Bank ✓");
    EXPECT_EQ(bank->findChild<QWidget*>("itemTypeChip")->findChild<QLabel*>()->text(), "Login");
    EXPECT_FALSE(bank->findChild<QWidget*>("organizationBadge")->isVisibleTo(bank));
    EXPECT_EQ(bank->findChild<QLabel*>("folderName")->text(), "Finance ✓");
    w.navigator->pop();
    // The organisation chip names the first collection of the item's organisation.
    ItemDetailHeader* card = headerOf("card-org");
    EXPECT_EQ(card->findChild<QWidget*>("organizationBadge")->findChild<QLabel*>("chipText")->text(),
              "Engineering");
    EXPECT_FALSE(card->findChild<QWidget*>("folderLine")->isVisibleTo(card));
    // A folder id that names no folder shows no folder line.
    card->setItem(copyItemWith(w.item("card-org"), {.folderId = QStringLiteral("no-such-folder")}));
    EXPECT_FALSE(card->findChild<QWidget*>("folderLine")->isVisibleTo(card));
}

TEST_F(HeaderTest, OpenAndFillPassTheGateAndFillAfterLaunchOpensTheUriFirst) {
    w.recorded.dialogAnswer = true;
    ItemDetailHeader* header = headerOf("login-own-key"); // re-prompt 1, a web login
    ASSERT_NE(header, nullptr);
    ItemViewWorld::click(header, "openUrlButton");
    settle();
    WAIT_FOR(!w.platform->openedUris.isEmpty());
    EXPECT_EQ(w.platform->openedUris, QStringList{"https://bank.example/login"});
    ItemViewWorld::click(header, "quickFillButton");
    WAIT_FOR(!w.platform->filledItems.isEmpty());
    EXPECT_EQ(w.platform->filledItems, QStringList{"login-own-key"});
    EXPECT_EQ(w.dialogs(), 1);

    VaultItem item = w.item("login-org-own-key");
    ItemLogin login = *item.login;
    login.uris = {"anydesk://123456789"};
    header->setItem(copyItemWith(item, {.login = login}));
    ItemViewWorld::click(header, "quickFillButton");
    WAIT_FOR(w.platform->openedUris.size() == 2);
    EXPECT_EQ(w.platform->openedUris.last(), "anydesk://123456789");
    EXPECT_EQ(w.platform->filledItems.size(), 1);
}

TEST_F(HeaderTest, TrashAndRestoreShowTheirSnackBarsAndAFailureShowsTheError) {
    ItemDetailHeader* header = headerOf("login-org-own-key");
    ASSERT_NE(header, nullptr);
    w.server.route("PUT", "/api/ciphers/login-org-own-key/delete",
                   FakeReply::json(500, {{"message", "disk full"}}));
    ItemViewWorld::click(header, "moveToTrashButton");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_TRUE(w.snackBars->isError());
    EXPECT_EQ(w.snack(), "The server could not complete the request (HTTP 500).");
    EXPECT_FALSE(w.item("login-org-own-key").deletedDate.has_value());
    EXPECT_TRUE(header->findChild<QToolButton*>("moveToTrashButton")->isEnabled());

    w.server.route("PUT", "/api/ciphers/login-org-own-key/delete", FakeReply::empty(200));
    ItemViewWorld::click(header, "moveToTrashButton");
    WAIT_FOR(w.snack() == "Moved to Trash");
    settle();
    EXPECT_TRUE(w.item("login-org-own-key").deletedDate.has_value());
    EXPECT_TRUE(header->shownActions().contains("restoreButton"));

    w.server.route("PUT", "/api/ciphers/login-org-own-key/restore", FakeReply::empty(200));
    ItemViewWorld::click(header, "restoreButton");
    WAIT_FOR(w.snack() == "Item restored");
    EXPECT_FALSE(w.item("login-org-own-key").deletedDate.has_value());
}

// What the editor shows for a refused save, each of these shows for its own refusal: the
// server's status in the user's words, and the item as it was.
TEST_F(HeaderTest, ARefusedFavouriteRestoreOrDeleteSaysWhyAndLeavesTheItemAsItWas) {
    ItemDetailHeader* active = headerOf("login-org-own-key");
    ASSERT_NE(active, nullptr);
    const bool favourite = w.item("login-org-own-key").favorite;
    w.server.route("PUT", "/api/ciphers/login-org-own-key", FakeReply::json(404, nlohmann::json::object()));
    ItemViewWorld::click(active, "favoriteButton");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_TRUE(w.snackBars->isError());
    EXPECT_EQ(w.snack(), "The server refused the request (HTTP 404).");
    EXPECT_EQ(w.item("login-org-own-key").favorite, favourite);
    EXPECT_EQ(active->findChild<QToolButton*>("favoriteButton")->property("favorite").toBool(), favourite);
    w.snackBars->dismiss();

    ItemDetailHeader* trashed = headerOf("login-pascal");
    ASSERT_NE(trashed, nullptr);
    w.server.route("PUT", "/api/ciphers/login-pascal/restore", FakeReply::json(403, {{"message", "no"}}));
    ItemViewWorld::click(trashed, "restoreButton");
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_EQ(w.snack(), "The server refused the request (HTTP 403).");
    EXPECT_TRUE(w.item("login-pascal").deletedDate.has_value());
    w.snackBars->dismiss();

    w.server.route("DELETE", "/api/ciphers/login-pascal", FakeReply::json(409, nlohmann::json::object()));
    ItemViewWorld::click(trashed, "deleteForeverButton");
    answerDialog(true);
    WAIT_FOR(w.snackBars->isShowing());
    EXPECT_EQ(w.snack(), "The server refused the request (HTTP 409).");
    EXPECT_NE(w.vault->currentLoadedState()->items.find("login-pascal"), nullptr);
}

TEST_F(HeaderTest, DeleteForeverAsksFirstAndACancelDeletesNothing) {
    auto* page = qobject_cast<ItemDetailPage*>(w.showPage("login-pascal"));
    ASSERT_NE(page, nullptr);
    w.server.route("DELETE", "/api/ciphers/login-pascal", FakeReply::empty(200));
    ItemViewWorld::click(page->view()->header(), "deleteForeverButton");
    answerDialog(false);
    WAIT_FOR(w.navigator->openDialogCount() == 0);
    EXPECT_TRUE(w.requestsTo("DELETE", "/api/ciphers/login-pascal").empty());

    ItemViewWorld::click(page->view()->header(), "deleteForeverButton");
    answerDialog(true);
    WAIT_FOR(!w.vault->currentLoadedState()->items.find("login-pascal"));
    settle();
    EXPECT_EQ(w.requestsTo("DELETE", "/api/ciphers/login-pascal").size(), 1u);
    EXPECT_EQ(page->view(), nullptr);
    EXPECT_NE(page->findChild<QLabel*>("itemMissing"), nullptr);
    EXPECT_FALSE(w.snackBars->isShowing());
}

TEST_F(HeaderTest, TheDeleteForeverQuestionNamesTheItem) {
    ItemDetailHeader* header = headerOf("login-pascal");
    ASSERT_NE(header, nullptr);
    ItemViewWorld::click(header, "deleteForeverButton");
    ConfirmDialog* dialog = openConfirmDialog();
    ASSERT_NE(dialog, nullptr);
    const auto labels = dialog->findChildren<QLabel*>();
    const QString title = dialog->findChild<QLabel*>("confirmDialogTitle")->text();
    QString message;
    for (QLabel* l : labels) {
        if (l->objectName() != "confirmDialogTitle" && !l->text().isEmpty()) {
            message = l->text();
        }
    }
    const QString confirm = dialog->confirmButton()->text();
    dialog->reject();
    settle();
    EXPECT_EQ(title, "Delete Forever");
    EXPECT_EQ(message, "This will permanently delete \"Mail\". This action cannot be undone.");
    EXPECT_EQ(confirm, "Delete Forever");
}

} // namespace
} // namespace kelvory::test
