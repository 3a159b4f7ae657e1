// Grabs the item view of every item type in light and dark, English and German, wide and as a
// narrow page, into build/<preset>/screenshots/ for someone to look at: clipped or overlapping
// text and empty areas are faults no assertion here sees.
#include "item_ui_fixture.h"

#include "shell/item/detail_field_row.h"
#include "shell/item/item_detail_view.h"
#include "shell/item/standalone_item_page.h"

#include "tests/support/screenshots.h"
#include "tools/ssh_key_generator.h"

namespace kelvory::test {
namespace {

TEST(ItemScreenshots, EveryItemTypeInBothThemesAndTwoLanguages) {
    QApplication::setCursorFlashTime(0);
    AppLanguage language;
    ItemViewWorld w;
    w.recorded.dialogAnswer = true;
    const SshKeyPair generated[] = {generateRsaSshKey(QStringLiteral("user@build-server.example")),
                                    generateEd25519SshKey(QStringLiteral("deploy@build-server.example"))};
    const QStringList ids{"login-own-key",     "login-pascal", "card-org",      "identity-org",
                          "identity-personal", "ssh-org",      "note-personal", "login-org-own-key"};
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        for (const char* code : {"en", "de"}) {
            applyTheme(b);
            language.set(code);
            const QString suffix = QStringLiteral("_%1_%2").arg(b == Brightness::dark ? "dark" : "light",
                                                                QString::fromLatin1(code));
            w.window.resize(720, 1100);
            for (const QString& id : ids) {
                QWidget* page = w.showPage(id);
                settle();
                saveScreenshot(*page, QStringLiteral("item_") + id + suffix);
                w.navigator->pop();
            }
            // Generated RSA and Ed25519 keys in the wide home's detail pane at the smallest window.
            for (const SshKeyPair& key : generated) {
                w.window.resize(678, 720);
                QWidget* sshPage = w.showPage("ssh-org");
                VaultItem ssh = w.item("ssh-org");
                ssh.sshKey = ItemSshKey{key.privateKey, key.publicKey, key.fingerprint};
                qobject_cast<ItemDetailPage*>(sshPage)->view()->setItem(ssh);
                settle();
                const bool rsa = key.publicKey.startsWith(QStringLiteral("ssh-rsa"));
                saveScreenshot(*sshPage, QStringLiteral("item_ssh_generated") +
                                             (rsa ? QString() : QStringLiteral("_ed25519")) + suffix);
                w.navigator->pop();
            }
            // A narrow page: the header in two rows, a value revealed and the copied mark.
            w.window.resize(420, 1000);
            QWidget* page = w.showPage("login-own-key", true);
            auto* view = qobject_cast<ItemDetailPage*>(page)->view();
            auto* password = view->findChild<DetailFieldRow*>("row_password");
            QTest::mouseClick(password->revealButton(), Qt::LeftButton);
            WAIT_FOR(view->revealedKeys().contains("password"));
            QTest::mouseClick(view->findChild<DetailFieldRow*>("row_username")->copyButton(), Qt::LeftButton);
            WAIT_FOR(view->copiedKey().has_value());
            settle();
            saveScreenshot(*page, QStringLiteral("item_narrow_login") + suffix);
            w.navigator->pop();
            // A favourite the server refuses: the star stays off and the window says why.
            w.window.resize(720, 900);
            w.server.route("PUT", "/api/ciphers/card-org", FakeReply::json(404, nlohmann::json::object()));
            QWidget* refused = w.showPage("card-org");
            ItemViewWorld::click(refused, "favoriteButton");
            WAIT_FOR(w.snackBars->isShowing());
            settle();
            saveScreenshot(w.window, QStringLiteral("item_favourite_refused") + suffix);
            w.snackBars->dismiss();
            w.navigator->pop();
        }
    }
    applyTheme(Brightness::light);
}

} // namespace
} // namespace kelvory::test
