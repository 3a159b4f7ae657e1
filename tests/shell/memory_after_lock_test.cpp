// The whole app started as the program starts it, over a vault whose every text carries a
// marker: once it was unlocked, shown, searched, edited and copied from, a lock, a sign-out, a
// remote wipe, the reset of the app and the teardown at quit must each leave no marker anywhere
// in the process's readable memory (scanned through /proc/self/mem). The same app fetches the
// vault once per unlock.
#include "shell/home_router.h"
#include "shell/main_window.h"
#include "shell/root_app.h"
#include "shell/startup.h"

#include "kit/navigator.h"
#include "kit/pages.h"
#include "kit/widgets/secret_widgets.h"
#include "shell/entry/lock_screen.h"
#include "shell/settings/app_reset.h"

#include "account/remote_wipe.h"
#include "app/session_wiring.h"
#include "core/crypto.h"
#include "core/db_crypto_init.h"
#include "core/key_derivation.h"
#include "exchange/external/keepass_connector.h"
#include "platform/app_paths.h"
#include "platform/crypto/secure_random.h"
#include "platform/memory_release.h"
#include "session/auth/lock_notifier.h"
#include "session/plaintext_holders.h"
#include "session/standalone/standalone_unlock_notifier.h"
#include "session/standalone/standalone_vault_controller.h"
#include "session/vault/vault_notifier.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/started_app.h"
#include "tests/support/await.h"
#include "tests/support/creates_kept.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/memory_markers.h"
#include "tests/support/run_task.h"
#include "tools/dark_web_monitor.h"
#include "tools/password_health_notifier.h"
#include "tools/site_icon/ui/site_icons.h"
#include "tools/url_safety.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <optional>
#include <set>

using namespace kelvory;
using test::MemoryMarkers;
using test::waitFor;

namespace {

constexpr int kIterations = 5000;
const char* const kEmail = "ada@example.com";

// Runs the event loop for a while: deferred deletions, the lock's chores on workers.
void settleFor(int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(20);
    }
}

bool waitLong(const std::function<bool()>& condition) {
    for (int i = 0; i < 1500 && !condition(); ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
    return condition();
}

template <typename W> W* findVisible(const QString& name = {}) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (W* w : top->findChildren<W*>(name)) {
            if (w->isVisible()) {
                return w;
            }
        }
    }
    return nullptr;
}

void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    settleFor(100);
}

// The app as its entry point starts it, past the introduction.
struct AppWorld : test::StartedApp {
    explicit AppWorld(QMap<QString, QString> stored) : StartedApp(withIntroDone(std::move(stored))) {}
    static QMap<QString, QString> withIntroDone(QMap<QString, QString> stored) {
        stored.insert("onboarding_done", "true");
        return stored;
    }
    Navigator& navigator() { return startup->rootApp()->navigator(); }

    // Opens the item page and the editor of an item, reveals what can be revealed, closes both.
    template <PageArguments ItemPage>
    void showAndEdit(const ItemPage& itemPage, const ItemEditorRoute& editorArgs) {
        Navigator& nav = navigator();
        QWidget* page = nav.push(itemPage);
        settleFor(150);
        if (page) {
            for (auto* reveal : page->findChildren<QToolButton*>()) {
                if (reveal->isVisible() &&
                    reveal->objectName().contains(QStringLiteral("reveal"), Qt::CaseInsensitive)) {
                    QTest::mouseClick(reveal, Qt::LeftButton);
                }
            }
            settleFor(100);
        }
        QWidget* editor = nav.push(editorArgs);
        settleFor(150);
        if (editor) {
            // A keystroke in the first field gives its line edit an undo history.
            if (auto* edit = editor->findChild<QLineEdit*>(); edit && edit->isVisible()) {
                edit->setFocus();
                QTest::keyClick(edit, Qt::Key_End);
                QTest::keyClicks(edit, QStringLiteral("x"));
            }
        }
        settleFor(50);
    }
    // Copies the password row's value through its copy button on the item page.
    template <PageArguments ItemPage> void copyPassword(const ItemPage& itemPage, const QString& rowName) {
        QWidget* page = navigator().push(itemPage);
        settleFor(150);
        ASSERT_NE(page, nullptr);
        QWidget* row = page->findChild<QWidget*>(rowName);
        ASSERT_NE(row, nullptr) << rowName.toStdString();
        QAbstractButton* copy = nullptr;
        for (auto* b : row->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->objectName().contains(QStringLiteral("copy"), Qt::CaseInsensitive)) {
                copy = b;
            }
        }
        click(copy);
        ASSERT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("password")))
            << "the password is on the clipboard";
    }
    void typeSearch(const QString& fieldName, const QString& text) {
        auto* field = findVisible<QLineEdit>(fieldName);
        ASSERT_NE(field, nullptr) << fieldName.toStdString();
        field->setFocus();
        QTest::keyClicks(field, text);
        settleFor(300);
    }
};

// The marker kinds found in memory.
std::set<std::string> kindsInMemory(const MemoryMarkers& markers) {
    std::set<std::string> kinds;
    for (const auto& hit : markers.scan()) {
        kinds.insert(hit.kind);
    }
    return kinds;
}

// Every text of the marked items, as the open vault must hold them.
const std::vector<std::string> kItemKinds{
    "login-name",  "login-notes",   "username",    "password",  "uri",       "field-name",     "field-text",
    "hidden-name", "field-hidden",  "note-name",   "note-text", "card-name", "cardholder",     "card-number",
    "card-code",   "identity-name", "first-name",  "last-name", "address",   "identity-email", "ssn",
    "passport",    "ssh-name",      "private-key", "totp-label"};

// Asserts that the open vault holds every marked text (so the scan sees what a lock must remove).
void expectEveryKindWhileOpen(const MemoryMarkers& markers) {
    const std::set<std::string> open = kindsInMemory(markers);
    for (const std::string& kind : kItemKinds) {
        EXPECT_TRUE(open.count(kind)) << kind << " is not in memory while the vault is open";
    }
}

// Asserts that no marker is left, naming where each copy lies.
void expectNoMarker(const MemoryMarkers& markers, const char* when) {
    const auto hits = markers.scan();
    EXPECT_TRUE(hits.empty()) << when << ": " << hits.size() << " copies\n" << MemoryMarkers::describe(hits);
}

// A signed-in server account whose vault holds the marked items, served by the fake server; the
// master password is a marker too.
struct ServerAccount {
    test::FakeVaultServer server;
    QMap<QString, QString> stored;

    explicit ServerAccount(const MemoryMarkers& markers) {
        const QString password = markers.marker("master-password");
        const SecureBytes masterKey =
            test::runTask(deriveMasterKey(kEmail, {.kdf = 0, .kdfIterations = kIterations},
                                          SecureBytes::fromString(password.toStdString())));
        const SecureBytes userKey = crypto::secureRandomKey(64);
        const SecureBytes stretched = hkdfExpand(masterKey.span(), QStringLiteral("enc")) +
                                      hkdfExpand(masterKey.span(), QStringLiteral("mac"));
        const QString protectedKey = encryptToEncString(userKey.span(), stretched);
        Crypto keys;
        keys.setMasterKey(masterKey);
        keys.unlockUserKey(protectedKey);
        OrderedJson folder = OrderedJson::object();
        folder["id"] = "folder-1";
        folder["name"] = encryptStringWithKey(markers.marker("folder-name"), userKey).toStdString();
        folder["revisionDate"] = "2026-01-01T00:00:00.000Z";
        OrderedJson reply = OrderedJson::object();
        reply["profile"] = {{"id", "user-1"},
                            {"email", kEmail},
                            {"key", protectedKey.toStdString()},
                            {"privateKey", nullptr},
                            {"organizations", OrderedJson::array()}};
        reply["folders"] = OrderedJson::array({folder});
        reply["collections"] = OrderedJson::array();
        reply["ciphers"] = test::markedCiphers(markers, keys);
        reply["object"] = "sync";
        test::FakeReply sync;
        sync.body = QByteArray::fromStdString(reply.dump());
        server.route("GET", "/api/sync", sync);
        stored = {{"vault_mode", "server"},
                  {"server_internal_url", server.baseUrl()},
                  {"access_token", test::accessTokenFor("user-1")},
                  {"refresh_token", "refresh-1"},
                  {"user_email", QString::fromLatin1(kEmail)},
                  {"kdf_info_json", QStringLiteral(R"({"kdf":0,"kdfIterations":%1})").arg(kIterations)},
                  {"vault_profile_key", protectedKey}};
    }
};

// Types the master password into the lock screen as a user does and presses unlock.
void unlockThroughLockScreen(AppWorld& app, const QString& password) {
    ASSERT_TRUE(waitLong([&] { return app.screen() == HomeScreen::lock; }));
    auto* lockScreen = findVisible<LockScreen>();
    ASSERT_NE(lockScreen, nullptr);
    PasswordField* edit = lockScreen->passwordEdit();
    edit->setFocus();
    QTest::keyClicks(edit, password);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(waitLong([&] { return app.screen() == HomeScreen::vaultHome; }));
    test::await(app.c().read(VaultStateProvider)->whenDecrypted());
}

// The marked server vault unlocked through the lock screen, its items shown, edited, searched
// and a password copied.
void useMarkedServerVault(AppWorld& app, const MemoryMarkers& markers) {
    unlockThroughLockScreen(app, markers.marker("master-password"));
    auto vault = app.c().read(VaultStateProvider);
    ASSERT_TRUE(waitLong([&] {
        const auto s = vault->currentLoadedState();
        return s && s->items.find(QStringLiteral("marked-login")) != nullptr;
    }));
    for (const char* id : {"marked-login", "marked-note", "marked-card", "marked-identity", "marked-ssh"}) {
        app.showAndEdit(ItemDetailRoute{.id = QString::fromLatin1(id), .page = true},
                        {.id = QString::fromLatin1(id)});
    }
    app.copyPassword(ItemDetailRoute{.id = QStringLiteral("marked-login"), .page = true},
                     QStringLiteral("row_password"));
    app.navigator().popToFirst();
    settleFor(100);
    app.typeSearch(QStringLiteral("vaultSearchField"), markers.marker("login-name"));
}

// A new standalone vault given the marked items, locked and unlocked again, then used as above.
void useMarkedStandaloneVault(AppWorld& app, const MemoryMarkers& markers) {
    const QString password = QStringLiteral("standalone password 1");
    auto unlock = app.c().read(StandaloneUnlockNotifierProvider);
    test::await(unlock->createStandaloneVault(password));
    auto controller = app.c().read(StandaloneVaultControllerProvider);
    ASSERT_TRUE(waitLong([&] { return app.screen() == HomeScreen::standaloneVault; }));
    for (const VaultItem& item : test::markedItems(markers)) {
        VaultItem fresh = item;
        fresh.id.clear(); // a new item, as the editor saves it
        test::await(controller->saveStandaloneItem(std::move(fresh)));
    }
    // Newer rows than a page holds: the marked items are found by the search index's
    // background fill, which decrypts them on workers.
    for (int i = 0; i < StandaloneVaultController::kPageSize; ++i) {
        VaultItem filler = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
        filler.name = QStringLiteral("filler %1").arg(i);
        test::await(controller->saveStandaloneItem(std::move(filler)));
    }
    controller->lockStandaloneVault();
    settleFor(300);
    test::await(unlock->unlockStandaloneVault(password));
    const auto loadedItems = [&]() -> std::optional<QList<ItemRef>> {
        const StandaloneVaultState state = controller->state();
        const auto* loaded = std::get_if<StandaloneVaultLoaded>(&state);
        return loaded ? std::optional(loaded->items) : std::nullopt;
    };
    ASSERT_TRUE(waitLong([&] { return loadedItems().has_value(); }));
    ASSERT_TRUE(waitLong([&] { return !controller->loadedStandaloneState()->indexing; }));
    test::await(controller->loadAllItems());
    settleFor(200);
    QList<ItemRef> items = *loadedItems();
    items.removeIf([](const ItemRef& item) { return item->name.startsWith(QStringLiteral("filler ")); });
    QStringList ids;
    for (const auto& item : items) {
        ids << item->id;
    }
    ASSERT_EQ(ids.size(), 5);
    for (const QString& id : ids) {
        app.showAndEdit(StandaloneItemRoute{.id = id, .page = true}, {.id = id, .standalone = true});
    }
    for (const auto& item : items) {
        if (item->login) {
            app.copyPassword(StandaloneItemRoute{.id = item->id, .page = true},
                             QStringLiteral("field_password"));
        }
    }
    items.clear();
    app.navigator().popToFirst();
    settleFor(200);
    app.typeSearch(QStringLiteral("standaloneSearchField"), markers.marker("login-name"));
    {
        // The search went through the search index, whose texts the lock must take too.
        const auto searched = controller->loadedStandaloneState();
        ASSERT_TRUE(searched && searched->searchIndex && !searched->indexing);
        EXPECT_EQ(searched->searchIndex->size(), 5u + StandaloneVaultController::kPageSize);
        EXPECT_FALSE(searched->filteredStandaloneItems().isEmpty());
    }
}

// The app started over a marked vault of either kind, which is then used as above.
void useMarkedVault(bool server, const MemoryMarkers& markers, std::optional<ServerAccount>& account,
                    std::optional<AppWorld>& app) {
    if (server) {
        account.emplace(markers);
        app.emplace(account->stored);
        useMarkedServerVault(*app, markers);
    } else {
        app.emplace(QMap<QString, QString>{{"vault_mode", "standalone"}});
        useMarkedStandaloneVault(*app, markers);
    }
}

// The program's way out: the last window closes, the application announces its quit, and what
// the start-up built is taken down before the process ends.
void quit(AppWorld& app) {
    app.window.close();
    QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit)
        .invoke(QCoreApplication::instance(), Qt::DirectConnection);
    app.startup.reset();
}

// How a used vault is left: each of these must take every text of its items out of memory.
struct VaultEnd {
    const char* name;
    bool server;
    std::function<void(AppWorld&)> end;
};

const VaultEnd kVaultEnds[] = {
    {"serverLock", true,
     [](AppWorld& app) {
         app.c().read(LockStateProvider)->lockVault();
         ASSERT_TRUE(waitLong([&] { return app.screen() == HomeScreen::lock; }));
     }},
    {"serverSignOut", true,
     [](AppWorld& app) {
         // As the sidebar's confirmed sign-out and the lock screen's sign-out do it.
         test::await(app.c().read(VaultStateProvider)->logoutVault());
         ASSERT_TRUE(waitLong([&] { return app.screen() == HomeScreen::login; }));
     }},
    {"serverRemoteWipe", true,
     [](AppWorld& app) {
         // What the wipe check runs once the server ordered it.
         EXPECT_TRUE(test::await(app.c().read(RemoteWipeProvider)->wipeLocalData()));
     }},
    {"serverQuit", true, quit},
    {"standaloneLock", false,
     [](AppWorld& app) { app.c().read(StandaloneVaultControllerProvider)->lockStandaloneVault(); }},
    {"standaloneReset", false,
     [](AppWorld& app) {
         // The standalone vault's own wipe: the reset of the app's data.
         test::await(resetAppData(app.c()));
     }},
    {"standaloneQuit", false, quit},
};

struct MemoryAfterVaultEnd : testing::TestWithParam<VaultEnd> {};

} // namespace

// The unlock and the home shown after it both start a load: each unlock fetches the vault once.
TEST(VaultLoadsOfTheWholeApp, eachUnlockFetchesTheVaultOnce) {
    MemoryMarkers markers;
    ServerAccount account(markers);
    AppWorld app(account.stored);
    for (std::size_t unlocks = 1; unlocks <= 2; ++unlocks) {
        unlockThroughLockScreen(app, markers.marker("master-password"));
        settleFor(500); // the home's load starts after its first frame
        EXPECT_EQ(account.server.requestsTo("/api/sync").size(), unlocks);
        app.c().read(LockStateProvider)->lockVault();
    }
}

TEST(MemoryAfterLock, theMasterPasswordTypedIntoTheLockScreenIsGoneOnceTheVaultIsOpen) {
    MemoryMarkers markers;
    ServerAccount account(markers);
    AppWorld app(account.stored);
    unlockThroughLockScreen(app, markers.marker("master-password"));
    settleFor(300);
    std::vector<MemoryMarkers::Hit> master;
    for (const auto& hit : markers.scan()) {
        if (hit.kind.rfind("master-password", 0) == 0) {
            master.push_back(hit);
        }
    }
    EXPECT_TRUE(master.empty()) << MemoryMarkers::describe(master);
}

TEST_P(MemoryAfterVaultEnd, leavesNoTextOfTheVaultsItemsInMemory) {
    const VaultEnd& how = GetParam();
    MemoryMarkers markers;
    std::optional<ServerAccount> account;
    std::optional<AppWorld> app;
    useMarkedVault(how.server, markers, account, app);
    ASSERT_FALSE(HasFatalFailure());
    expectEveryKindWhileOpen(markers);

    how.end(*app);
    ASSERT_FALSE(HasFatalFailure());
    settleFor(500);
    expectNoMarker(markers, how.name);
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, MemoryAfterVaultEnd, testing::ValuesIn(kVaultEnds),
                         [](const testing::TestParamInfo<VaultEnd>& end) {
                             return std::string(end.param.name);
                         });

namespace {

// Units of the app known to keep vault plaintext beside the vault state, as each names itself in
// the list the lock runs: one that leaves the list fails the test below. A holder added to the app
// needs no line here: the test builds every provider the app declares, so the lock must empty
// the new one as well, and one that never joins the list is found still sharing the vault's texts.
const QStringList kKnownPlaintextHolders{
    "vault repository",  "vault state", "password health report", "URL safety report", "dark-web report",
    "KeePass connector", "site icons",  "open pages and dialogs"};

// The decrypted texts of a vault's items as copies that share them, and handles on the items
// themselves. Once a lock has run and its chores have ended, a text that something else still
// shares, or an item still alive, is held by a unit the lock did not reach: a holder that is
// not on the list.
class SharedVault {
public:
    void add(const VaultItem& item) {
        addText(item.name);
        addText(item.notes);
        for (const CustomField& field : item.fields) {
            addText(field.value);
        }
        if (item.login) {
            addText(item.login->username);
            addText(item.login->password);
            addText(item.login->totp);
            for (const QString& uri : item.login->uris) {
                addText(uri);
            }
        }
    }
    void add(std::weak_ptr<const void> handle) { m_handles.push_back(std::move(handle)); }
    std::size_t textCount() const { return m_texts.size(); }
    std::string stillShared() const {
        const auto texts =
            std::count_if(m_texts.cbegin(), m_texts.cend(), [](const QString& t) { return !t.isDetached(); });
        const auto handles =
            std::count_if(m_handles.cbegin(), m_handles.cend(), [](const auto& h) { return !h.expired(); });
        if (texts == 0 && handles == 0) {
            return {};
        }
        return std::to_string(texts) + " of " + std::to_string(m_texts.size()) + " texts still shared, " +
               std::to_string(handles) + " of " + std::to_string(m_handles.size()) + " items still held";
    }

private:
    void addText(const std::optional<QString>& text) {
        if (text) {
            addText(*text);
        }
    }
    void addText(const QString& text) {
        // Literal texts have no data of their own to share.
        if (QString copy = text; copy.data_ptr().d_ptr() != nullptr) {
            m_texts.push_back(std::move(copy));
        }
    }
    std::vector<QString> m_texts;
    std::vector<std::weak_ptr<const void>> m_handles;
};

std::string sorted(QStringList names) {
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
}

} // namespace

TEST(PlaintextHoldersAfterLock, aLockOfEitherLoadedVaultLeavesEveryListedHolderEmpty) {
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "standalone");
        MemoryMarkers markers;
        std::optional<ServerAccount> account;
        std::optional<AppWorld> app;
        useMarkedVault(server, markers, account, app);
        ASSERT_FALSE(HasFatalFailure());
        // Every holder the app can build, as the screens that use them would.
        app->c().readEveryProvider();
        const auto holders = app->c().read(plaintextHoldersProvider);
        QStringList known = kKnownPlaintextHolders;
        if (!server) {
            known << "standalone item list"; // the rows of the standalone vault's screen
        }
        QStringList missing;
        for (const QString& name : known) {
            if (!holders->names().contains(name)) {
                missing << name;
            }
        }
        EXPECT_EQ(sorted(missing), "") << "listed now: " << sorted(holders->names());

        // A page left open over the home, and a loaded vault, hold something the lock must take.
        if (server) {
            app->navigator().push(ItemDetailRoute{.id = QStringLiteral("marked-login"), .page = true});
        } else {
            const auto shown = app->c().read(StandaloneVaultControllerProvider)->loadedStandaloneState();
            ASSERT_TRUE(shown && !shown->items.isEmpty());
            app->navigator().push(StandaloneItemRoute{.id = shown->items.first()->id, .page = true});
        }
        settleFor(150);
        SharedVault shared;
        if (server) {
            std::shared_ptr<const VaultLoadedState> state =
                app->c().read(VaultStateProvider)->currentLoadedState();
            ASSERT_TRUE(state);
            state->items.forEachValue([&](const VaultItem& item) { shared.add(item); });
            shared.add(std::move(state));
        } else {
            const auto shown = app->c().read(StandaloneVaultControllerProvider)->loadedStandaloneState();
            ASSERT_TRUE(shown);
            for (const ItemRef& item : shown->items) {
                shared.add(*item);
                shared.add(item);
            }
        }
        ASSERT_GT(shared.textCount(), 10u);
        const QStringList before = holders->stillHolding();
        EXPECT_TRUE(before.contains("open pages and dialogs")) << before.join(", ").toStdString();
        if (server) {
            EXPECT_TRUE(before.contains("vault state") && before.contains("vault repository"))
                << before.join(", ").toStdString();
            app->c().read(LockStateProvider)->lockVault();
        } else {
            app->c().read(StandaloneVaultControllerProvider)->lockStandaloneVault();
        }
        // Straight after the lock, before anything reacting to it has run.
        EXPECT_EQ(sorted(holders->stillHolding()), "") << "still holding after the lock";
        settleFor(500);
        EXPECT_EQ(shared.stillShared(), "") << "held by something off the list";
    }
}
