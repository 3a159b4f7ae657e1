#pragma once

#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/widgets/confirm_dialog.h"
#include "shell/item/item_routes.h"
#include "shell/item/item_view_platform.h"

#include "core/clipboard_service.h"
#include "core/crypto.h"
#include "core/db_crypto.h"
#include "core/key_derivation.h"
#include "core/secure_storage.h"
#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/codecs.h"
#include "platform/crypto/secure_random.h"
#include "session/auth/lock_notifier.h"
#include "session/auth/session_ui.h"
#include "session/cache/local_database.h"
#include "session/vault/vault_notifier.h"
#include "session/vault/vault_profiles_notifier.h"
#include "session/vault/vault_repo.h"

#include "tests/kit/kit_test_support.h"
#include "tests/session/account_fixture.h"
#include "tests/session/vault_rig.h"
#include "tests/support/await.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/fake_vault_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_task.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace kelvory::test {

// Runs the event loop until the condition holds; false after five seconds.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    try {
        spinUntil(condition, timeoutMs);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}
#define WAIT_FOR(condition) ASSERT_TRUE(::kelvory::test::waitUntil([&] { return (condition); })) << #condition

// The confirmation dialog shown over the window, if one is.
inline ConfirmDialog* openConfirmDialog() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<ConfirmDialog*>(top); d && d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

// Answers the confirmation dialog that is open.
inline void answerDialog(bool confirm) {
    settle();
    ConfirmDialog* dialog = openConfirmDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::LeftButton);
    settle();
}

inline QString qs(const nlohmann::json& j) {
    return QString::fromStdString(j.get<std::string>());
}

// One vault made by the independent server side (every item type, custom fields of each
// kind, attachments with their files, items that ask for the master password again, an item
// in the trash), made once per test program.
inline const nlohmann::json& peerVault() {
    static const nlohmann::json made =
        runPeer(QStringLiteral("vault_builder.py"), {QStringLiteral("make-vault")});
    return made;
}

// The desktop as the tests see it: URIs and fills recorded, the file dialog answering with
// the chosen path, opened files recorded with their content at the moment of opening.
struct RecordingPlatform final : ItemViewPlatform {
    QStringList openedUris;
    QStringList filledItems;
    std::optional<QString> chosenFile;
    int fileDialogs = 0;
    bool openSucceeds = true;
    QStringList openedFiles;
    QList<QByteArray> openedContents;

    QCoro::Task<> openUriAndAutofill(QPointer<QWidget>, QString uri, ItemLogin) override {
        openedUris << uri;
        co_return;
    }
    QCoro::Task<> autofillItem(QPointer<QWidget>, VaultItem item) override {
        filledItems << item.id;
        co_return;
    }
    QCoro::Task<std::optional<QString>> chooseFile(QPointer<QWidget>, QString) override {
        ++fileDialogs;
        co_return chosenFile;
    }
    bool openFile(const QString& path) override {
        openedFiles << path;
        QFile f(path);
        openedContents << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        return openSucceeds;
    }
};

// The part of a multipart body named name: its file name (when it has one) and its bytes.
struct UploadPart {
    QString fileName;
    QByteArray data;
};
inline std::optional<UploadPart> multipartPart(const RecordedRequest& request, const QString& name) {
    const QString type = request.header("Content-Type").value_or(QString());
    const qsizetype at = type.indexOf(QStringLiteral("boundary="));
    if (at < 0) {
        return std::nullopt;
    }
    const QByteArray boundary = "--" + type.mid(at + 9).remove(QLatin1Char('"')).toLatin1();
    qsizetype pos = 0;
    while ((pos = request.body.indexOf(boundary, pos)) >= 0) {
        pos += boundary.size();
        const qsizetype headEnd = request.body.indexOf("\r\n\r\n", pos);
        const qsizetype next = request.body.indexOf(boundary, pos);
        if (headEnd < 0 || next < 0) {
            break;
        }
        const QString head = QString::fromUtf8(request.body.mid(pos, headEnd - pos));
        if (!head.contains(QStringLiteral("name=\"%1\"").arg(name))) {
            continue;
        }
        UploadPart part;
        const QRegularExpressionMatch file =
            QRegularExpression(QStringLiteral("filename=\"([^\"]*)\"")).match(head);
        if (file.hasMatch()) {
            part.fileName = file.captured(1);
        }
        part.data =
            request.body.mid(headEnd + 4, next - headEnd - 4 - 2); // without the CRLF before the boundary
        return part;
    }
    return std::nullopt;
}

// A signed-in, unlocked server vault made by the peer and served by the fake server on
// loopback, with the real repository, cache database and vault state; the re-prompt dialog
// answers as told and counts its openings. A main window with a navigator and a snack bar
// holds the pages under test.
struct ItemViewWorld : VaultRig {
    nlohmann::json made = peerVault();
    OrderedJson reply = OrderedJson::parse(made.at("replyText").get<std::string>());
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    RecordedSession recorded;
    std::shared_ptr<VaultRepo> repo;
    std::shared_ptr<VaultNotifier> vault;
    std::unique_ptr<ProviderContainer> container;
    QMainWindow window;
    Navigator* navigator = new Navigator;
    SnackBarHost* snackBars = nullptr;
    RouteRegistry routes;
    QList<ItemEditorRoute> editorOpenings;
    int uploads = 0;

    ItemViewWorld() {
        app_paths::setRootsForTesting(dir.filePath("data"), dir.filePath("tmp"));
        QDir().mkpath(dir.filePath("tmp"));
        store->values.insert("access_token", "token");
        store->values.insert("vault_mode", "server");
        const nlohmann::json& account = made.at("account");
        crypto->setMasterKey(runTask(deriveMasterKey(
            QByteArray::fromStdString(account.at("email").get<std::string>()),
            {.kdf = account.at("kdf").get<int>(), .kdfIterations = account.at("kdfIterations").get<int>()},
            SecureBytes::fromString(account.at("password").get<std::string>()))));
        serveReply();
        for (const auto& [id, file] : made.at("files").items()) {
            FakeReply data;
            data.body = *codec::base64Decode(qs(file.at("data")));
            data.contentType = "application/octet-stream";
            server.route("GET", QStringLiteral("/api/ciphers/%1/attachment/%2").arg(ownerOf(qs(id)), qs(id)),
                         data);
        }
        const QString base = server.baseUrl();
        auto systemClock = std::make_shared<SystemClock>();
        repo = makeRepo(
            [base] {
                HttpClientOptions o;
                o.baseUrl = base;
                return o;
            },
            systemClock);
        vault = makeVaultNotifier(repo, std::make_shared<VaultProfilesNotifier>(storage), systemClock);
        std::vector<ProviderOverride> overrides{
            ProviderOverride::withValue(SecureStorageProvider, storage),
            ProviderOverride::withValue(CryptoProvider, crypto),
            ProviderOverride::withValue(VaultRepoProvider, repo),
            ProviderOverride::withValue(VaultStateProvider, vault),
            // The master-password question is recorded; lock and sign-in go to the real hub.
            ProviderOverride::withValue<SessionUi>(SessionUiProvider, recorded.asUi()),
            ProviderOverride::withValue<Clipboard>(platformClipboardProvider, clipboard),
            ProviderOverride::withValue<ItemViewPlatform>(itemViewPlatformProvider, platform)};
        for (auto& o : manualClockOverrides(clock)) {
            overrides.push_back(std::move(o));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        registerItemRoutes(routes, *container);
        // The editor comes later; its stand-in records what it was opened with.
        routes.add<ItemEditorRoute>([this](const ItemEditorRoute& args, QWidget* parent) {
            editorOpenings << args;
            auto* page = new QWidget(parent);
            page->setObjectName("ItemEditorScreen");
            return page;
        });
        navigator->setRoutes(&routes);
        // The home under the pages: the navigator never pops its first page.
        auto* home = new QWidget;
        home->setObjectName("home");
        navigator->push(home);
        window.setCentralWidget(navigator);
        snackBars = new SnackBarHost(navigator, *clock);
        window.resize(720, 900);
        window.show();
        await(vault->loadVault());
        await(vault->whenDecrypted());
    }
    ~ItemViewWorld() {
        window.close();
        settle();
        app_paths::setRootsForTesting(QString(), QString());
    }

    void serveReply() {
        FakeReply r;
        r.body = QByteArray::fromStdString(reply.dump());
        server.route("GET", "/api/sync", r);
    }
    // The id of the item that holds an attachment.
    QString ownerOf(const QString& attachmentId) const {
        for (const auto& item : made.at("expected")) {
            for (const auto& a : item.at("attachments")) {
                if (qs(a.at("id")) == attachmentId) {
                    return qs(item.at("id"));
                }
            }
        }
        return {};
    }
    OrderedJson& cipher(const QString& id) {
        for (auto& c : reply.at("Ciphers")) {
            const std::string key = c.contains("Id") ? "Id" : "id";
            if (c.at(key) == id.toStdString()) {
                return c;
            }
        }
        throw std::runtime_error("no cipher " + id.toStdString());
    }
    VaultItem item(const QString& id) const {
        const auto s = vault->currentLoadedState();
        const VaultItem* found = s ? s->items.find(id) : nullptr;
        if (!found) {
            throw std::runtime_error("not decrypted: " + id.toStdString());
        }
        return *found;
    }
    // The item page of an id as the vault home makes it, pushed onto the window's navigator.
    QWidget* showPage(const QString& id, bool page = false) {
        QWidget* p = routes.create(ItemDetailRoute{.id = id, .page = page}, nullptr);
        navigator->push(p);
        settle();
        return p;
    }
    template <typename W = QWidget> W* find(QWidget* root, const QString& name) {
        return root->findChild<W*>(name);
    }
    // Clicks a button found by object name below root; fails the test when there is none.
    static void click(QWidget* root, const QString& name) {
        settle(); // rows rebuilt a moment ago are shown on the next turn of the event loop
        auto* button = root->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    int dialogs() const { return static_cast<int>(recorded.calls.count("dialog")); }
    QString snack() const { return snackBars->isShowing() ? snackBars->text() : QString(); }
};

// What a screen reader would miss in a view: a value read without its text or with its mask's
// dots instead of "hidden" (each shown value reads "<field>: <value>"), and buttons that share
// one name, so that a listener cannot tell which field they act on.
inline QStringList screenReaderFaults(QWidget* root) {
    QStringList faults;
    const QString hidden = AppLocalizations::of(root)->valueHidden();
    const auto nameOf = [](QWidget* w) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
        return node ? node->text(QAccessible::Name) : QString();
    };
    for (QLabel* value : root->findChildren<QLabel*>()) {
        if ((value->objectName() != "rowValue" && value->objectName() != "fieldValue") ||
            !value->isVisibleTo(root)) {
            continue;
        }
        const bool masked = value->text().contains(QChar(0x2022));
        const QString tail = QStringLiteral(": ") + (masked ? hidden : value->text());
        const QString name = nameOf(value);
        if (!name.endsWith(tail) || name.size() <= tail.size()) {
            faults << QStringLiteral("value \"%1\" reads \"%2\"").arg(value->text(), name);
        }
    }
    QMap<QString, int> buttons;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(root)) {
            ++buttons[nameOf(button)];
        }
    }
    for (auto it = buttons.cbegin(); it != buttons.cend(); ++it) {
        if (it.value() > 1) {
            faults << QStringLiteral("%1 buttons read \"%2\"").arg(it.value()).arg(it.key());
        }
    }
    return faults;
}

} // namespace kelvory::test
