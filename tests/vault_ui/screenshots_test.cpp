// Grabs of the vault home in both layouts, light and dark, English and German, into
// build/<preset>/screenshots/ for someone to look at.
#include "tests/vault_ui/vault_home_fixture.h"

#include "tests/support/screenshots.h"

#include "kit/widgets/folder_tree_view.h"

#include <QPushButton>
#include <QToolButton>

using namespace kelvory;
using namespace kelvory::test;

namespace {

// Widgets rebuilt by the last change lay out on later turns of the event loop.
void grab(QWidget& window, const QString& name) {
    QTest::qWait(50);
    settle();
    saveScreenshot(window, name);
}

// The pointer over the row of a folder's tree node, told to the tree alone: moving the
// application's pointer would light rows in the windows of later grabs.
void hoverFolderRow(QWidget& window, const QString& path) {
    auto* tree = window.findChild<FolderTreeView*>(QStringLiteral("folderTree"));
    const QModelIndex node = tree ? tree->folderModel()->indexOfPath(path) : QModelIndex();
    if (!node.isValid()) {
        return;
    }
    const QPoint at = tree->visualRect(node).center();
    QHoverEvent enter(QEvent::HoverEnter, at, tree->viewport()->mapToGlobal(at), QPoint(-1, -1));
    QApplication::sendEvent(tree->viewport(), &enter);
}

class VaultHomeScreenshots : public PeerVaultSuite<30> {
protected:
    AppLanguage language;
};

} // namespace

TEST_F(VaultHomeScreenshots, BothLayoutsInBothThemesAndTwoLanguages) {
    QApplication::setCursorFlashTime(0);
    for (const char* code : {"en", "de"}) {
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            language.set(code);
            applyTheme(brightness);
            const QString suffix = QStringLiteral("%1_%2").arg(
                brightness == Brightness::dark ? "dark" : "light", QString::fromLatin1(code));
            {
                VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
                world.load();
                auto* wide = world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1280, 720));
                world.vault->filters().setFolderFilter(QString());
                world.vault->filters().setTypeFilter(std::nullopt);
                settle();
                grab(world.window, "vault_wide_" + suffix);
                typeText(wide->itemList()->searchField(), "a");
                world.vault->filters().toggleSelection("login-own-key");
                settle();
                grab(world.window, "vault_wide_search_selection_" + suffix);
            }
            {
                // "Personal" moved under "Finance ✓" and chosen, so that its parent opens; then
                // the pointer over the parent shows its menu button.
                VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
                world.load();
                world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1280, 720));
                world.server.route("PUT", "/api/folders/folder-2", FakeReply::empty(200));
                await(world.vault->renameFolderInVault("folder-2", QStringLiteral("Finance ✓/Personal")));
                world.vault->filters().setFolderFilter(QStringLiteral("folder-2"));
                settle();
                grab(world.window, "vault_wide_nested_folders_" + suffix);
                hoverFolderRow(world.window, QStringLiteral("Finance ✓"));
                grab(world.window, "vault_wide_folder_hover_" + suffix);
            }
            {
                // Offline with changes waiting, then an offline change the server refused.
                VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
                world.load();
                world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1280, 720));
                world.offline = true;
                world.load();
                await(world.vault->toggleFavorite("login-own-key"));
                await(world.vault->toggleFavorite("card-org"));
                grab(world.window, "vault_offline_pending_" + suffix);
                world.offline = false;
                world.echoUpdates("login-own-key");
                world.load();
                grab(world.window, "vault_offline_refused_" + suffix);
            }
            {
                VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
                world.compact.on = brightness == Brightness::dark; // one of each density
                world.load();
                auto* narrow = world.show<VaultNarrowLayout>(VaultNarrowLayoutRoute{}, QSize(560, 900));
                grab(world.window, "vault_narrow_" + suffix);
                narrow->openDrawer();
                settle();
                grab(world.window, "vault_narrow_drawer_" + suffix);
            }
        }
    }
    applyTheme(Brightness::dark);
    language.set("en");
}

// What the grabs above never show: the item list's load error, and the sidebar with the profile
// switcher the app puts under its header (a stand-in button here).
TEST_F(VaultHomeScreenshots, TheListsLoadErrorAndTheSidebarWithAProfileSwitcher) {
    QApplication::setCursorFlashTime(0);
    language.set("en");
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        applyTheme(brightness);
        const QString suffix =
            brightness == Brightness::dark ? QStringLiteral("dark_en") : QStringLiteral("light_en");
        VaultHomeWorld world(s_peer->replyText(), s_peer->masterKey);
        world.offline = true;
        world.show<VaultWideLayout>(VaultWideLayoutRoute{}, QSize(1280, 720));
        await(world.vault->loadVault());
        grab(world.window, "vault_wide_load_error_" + suffix);

        world.offline = false;
        world.load();
        VaultRouteHooks hooks = world.compact.hooks();
        hooks.profileSwitcher = [](QWidget* parent) {
            return new QPushButton(QStringLiteral("Work profile"), parent);
        };
        VaultSidebar sidebar(std::make_shared<const VaultHomeContext>(
            VaultHomeContext{*world.container, world.routes, hooks, &world.search}));
        sidebar.resize(300, 720);
        sidebar.show();
        grab(sidebar, "vault_sidebar_profile_switcher_" + suffix);
    }
    applyTheme(Brightness::dark);
}
