#pragma once

#include "shell/vault/vault_item_list.h"
#include "shell/vault/vault_item_model.h"
#include "shell/vault/vault_layouts.h"
#include "shell/vault/vault_routes.h"
#include "shell/vault/vault_sidebar.h"

#include "kit/navigator.h"
#include "kit/search_controller.h"
#include "kit/snack_bar_host.h"

#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/key_derivation.h"
#include "core/secure_storage.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/crypto/secure_random.h"
#include "platform/http_client.h"
#include "session/auth/session_ui.h"
#include "session/cache/local_database.h"
#include "session/sync/sync_response.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "tests/kit/kit_test_support.h"
#include "tests/session/vault_rig.h"
#include "tests/support/await.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvory::test {

// A whole account made by the independent server side (tests/peers/vault_builder.py): every
// item type, two folders ("Finance ✓", "Personal"), three collections, tags, organisation
// items, items asking for re-prompt, and one login in the trash ("Mail").
struct PeerAccountVault {
    nlohmann::json made;
    SecureBytes masterKey;

    explicit PeerAccountVault(int fillers = 0) {
        made = runPeer("vault_builder.py", {"make-vault", QString::number(fillers)});
        const nlohmann::json& account = made.at("account");
        masterKey = runTask(deriveMasterKey(
            QByteArray::fromStdString(account.at("email").get<std::string>()),
            {.kdf = account.at("kdf").get<int>(), .kdfIterations = account.at("kdfIterations").get<int>()},
            SecureBytes::fromString(account.at("password").get<std::string>())));
    }
    QByteArray replyText() const {
        return QByteArray::fromStdString(made.at("replyText").get<std::string>());
    }
};

// A suite whose tests share one peer-made account of `Fillers` extra logins: the peer and the
// key derivation run once per suite, not per test.
template <int Fillers = 0> class PeerVaultSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new PeerAccountVault(Fillers); }
    static void TearDownTestSuite() {
        delete s_peer;
        s_peer = nullptr;
    }
    static inline PeerAccountVault* s_peer = nullptr;
};

// What the row actions handed on, and the re-prompt dialog's answer.
struct RecordedLaunches {
    QStringList opened; // URIs
    QStringList filled; // item ids
    int dialogs = 0;
    std::optional<bool> dialogAnswer = true;
};

// The master-password dialog, answered as the test says without being shown.
class AnsweringUi final : public SessionUi {
public:
    explicit AnsweringUi(RecordedLaunches& recorded) : m_recorded(recorded) {}
    QCoro::Task<std::optional<bool>> askMasterPassword(QPointer<QObject>, PasswordCheck) override {
        ++m_recorded.dialogs;
        co_return m_recorded.dialogAnswer;
    }

private:
    RecordedLaunches& m_recorded;
};

// The compact-view setting as the app's settings would give it.
struct CompactSetting {
    bool on = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;
    VaultRouteHooks hooks() {
        VaultRouteHooks h;
        h.compactView = [this] { return on; };
        h.toggleCompactView = [this] {
            on = !on;
            for (auto& [context, run] : watchers) {
                if (context) {
                    run();
                }
            }
        };
        h.watchCompactView = [this](QObject* context, std::function<void()> run) {
            watchers.emplace_back(QPointer<QObject>(context), std::move(run));
        };
        return h;
    }
};

// The main window of the app with the vault home's routes over a real vault state: a fake
// server serves the sync reply, a real cache database sits in a temporary folder, and the
// pages the home opens (item page, editor, settings) are stand-ins that keep their arguments.
class VaultHomeWorld : public VaultRig {
public:
    quint16 closedPort = closedLoopbackPort();
    bool offline = false;
    // A server of a benchmark's own, in another process, in place of the fake one.
    QString syncServer;
    std::shared_ptr<VaultRepo> repo;
    std::shared_ptr<VaultProfilesNotifier> profiles = std::make_shared<VaultProfilesNotifier>(storage);
    std::shared_ptr<VaultNotifier> vault;
    std::shared_ptr<ItemLaunchActions> launch = std::make_shared<ItemLaunchActions>();
    RecordedLaunches recorded;
    CompactSetting compact;
    std::unique_ptr<ProviderContainer> container;
    RouteRegistry routes;
    QList<QVariantMap> openedPages; // route name under "route", then its arguments
    QMainWindow window;
    Navigator* navigator = new Navigator;
    SnackBarHost* snackBars = nullptr;
    SearchController search;

    // reply: the sync reply's text; masterKey opens its user key. notifierClock: the vault
    // state's clock (the manual one unless told otherwise).
    VaultHomeWorld(const QByteArray& reply, const SecureBytes& masterKey,
                   std::shared_ptr<Clock> notifierClock = {}) {
        store->values.insert("access_token", "token-1");
        store->values.insert("vault_mode", "server");
        crypto->setMasterKey(masterKey);
        FakeReply sync;
        sync.body = reply;
        server.route("GET", "/api/sync", sync);
        repo = makeRepo(
            [this] {
                HttpClientOptions o;
                o.baseUrl = offline                ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort)
                            : syncServer.isEmpty() ? server.baseUrl()
                                                   : syncServer;
                o.connectTimeoutMs = 2000;
                o.receiveTimeoutMs = 5000;
                return o;
            },
            clock);
        vault = makeVaultNotifier(repo, profiles, notifierClock ? notifierClock : clock,
                                  []() -> QCoro::Task<> { co_return; });
        launch->openUriAndAutofill = [this](QWidget*, const QString& uri, const std::optional<ItemLogin>&) {
            recorded.opened << uri;
        };
        launch->autofillItem = [this](QWidget*, const VaultItem& item) { recorded.filled << item.id; };
        std::vector<ProviderOverride> overrides{
            ProviderOverride::withValue(SecureStorageProvider, storage),
            ProviderOverride::withValue(VaultStateProvider, vault),
            ProviderOverride::withValue(VaultProfilesProvider, profiles),
            ProviderOverride::withValue<SessionUi>(SessionUiProvider,
                                                   std::make_shared<AnsweringUi>(recorded)),
            ProviderOverride::withValue(itemLaunchActionsProvider, launch)};
        for (auto& o : manualClockOverrides(clock)) {
            overrides.push_back(std::move(o));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        registerVaultRoutes(routes, *container, compact.hooks());
        routes.add<ItemDetailRoute>([this](const ItemDetailRoute& arguments, QWidget* parent) {
            return recordPage(routeName<ItemDetailRoute>(), {{"id", arguments.id}}, parent);
        });
        routes.add<ItemEditorRoute>([this](const ItemEditorRoute& arguments, QWidget* parent) {
            QVariantMap record{{"type", static_cast<int>(arguments.type)}};
            if (arguments.folderId) {
                record.insert("folderId", *arguments.folderId);
            }
            return recordPage(routeName<ItemEditorRoute>(), record, parent);
        });
        routes.add<SettingsRoute>([this](const SettingsRoute&, QWidget* parent) {
            return recordPage(routeName<SettingsRoute>(), {}, parent);
        });
        window.setCentralWidget(navigator);
        navigator->setRoutes(&routes);
        snackBars = new SnackBarHost(navigator, *clock);
    }

    // Loads the vault and waits for the background decryption.
    void load() {
        await(vault->loadVault());
        await(vault->whenDecrypted());
        settle();
    }
    LoadedStatePtr state() const { return vault->currentLoadedState(); }

    // A page opened from the home: its name and arguments recorded, a plain page in its place.
    QWidget* recordPage(const QString& name, QVariantMap record, QWidget* parent) {
        record.insert("route", name);
        openedPages << record;
        auto* page = new QWidget(parent);
        page->setObjectName(name);
        return page;
    }

    // The layout, shown as the window's first page at a size.
    template <typename Layout, typename Route> Layout* show(Route route, QSize size) {
        route.searchController = &search;
        QWidget* page = routes.create(route, nullptr);
        navigator->push(page);
        window.resize(size);
        window.show();
        window.activateWindow();
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&window);
        settle();
        return qobject_cast<Layout*>(page);
    }
};

// The names the list shows, in order (headers as "# <name>", "# " for "No folder").
inline QStringList shownRows(const VaultItemListModel& model) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex i = model.index(r);
        const bool header = i.data(VaultItemListModel::KindRole).toInt() ==
                            static_cast<int>(VaultListRow::Kind::folderHeader);
        out << (header ? QStringLiteral("# ") : QString()) + i.data(Qt::DisplayRole).toString();
    }
    return out;
}

inline void clickWidget(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, button, {}, w->rect().center());
    settle();
}

// Clicks the row of an entry (its name area), or a quick action of it.
inline void clickRow(VaultItemList& list, const QString& id, RowAction action = RowAction::none) {
    VaultItemListView* view = list.listView();
    const int row = list.model()->rowOfId(id);
    ASSERT_GE(row, 0) << id.toStdString();
    const QModelIndex index = list.model()->index(row);
    view->scrollTo(index);
    settle();
    const QRect rect = view->visualRect(index);
    QPoint at(rect.left() + 80, rect.center().y());
    if (action != RowAction::none) {
        bool found = false;
        for (int x = rect.right(); x > rect.left() && !found; --x) {
            if (view->rowDelegate()->actionAt(rect, index, QPoint(x, rect.center().y())) == action) {
                at = QPoint(x - 4, rect.center().y());
                found = true;
            }
        }
        ASSERT_TRUE(found) << "no such action on " << id.toStdString();
    }
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    settle();
}

inline void longPressRow(VaultItemList& list, const QString& id) {
    VaultItemListView* view = list.listView();
    const QModelIndex index = list.model()->index(list.model()->rowOfId(id));
    const QPoint at(view->visualRect(index).left() + 80, view->visualRect(index).center().y());
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    QTest::qWait(VaultItemListView::kLongPressMs + 100);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    settle();
}

// Types into a field key by key, as a user does (each key one edit).
inline void typeText(QWidget* field, const QString& text) {
    field->setFocus();
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    settle();
}

// Runs the event loop until the condition holds (ten seconds at most), deferred deletes included.
template <typename F> bool eventually(F condition) {
    return QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        10000);
}

} // namespace kelvory::test
