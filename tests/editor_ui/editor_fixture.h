#pragma once

#include "kit/tool_dialogs.h"
#include "kit/widgets/secret_widgets.h"
#include "shell/editor/editor_routes.h"
#include "shell/editor/item_editor_fields.h"
#include "shell/editor/item_editor_page.h"
#include "shell/editor/item_editor_screen.h"

#include "tests/item_ui/item_ui_fixture.h"
#include "tests/support/tool_process.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>

namespace kelvory::test {

// Opens the editor's route with the arguments on the world's navigator, as the vault home and
// the item pages push it.
template <typename World> ItemEditorScreen* openEditor(World& w, const ItemEditorRoute& arguments) {
    auto* page = new ItemEditorPage(*w.container, arguments);
    w.navigator->push(page);
    settle();
    return page->editor();
}

inline EditorTextField* textField(QWidget* root, const QString& name) {
    auto* f = root->findChild<EditorTextField*>(name);
    EXPECT_NE(f, nullptr) << name.toStdString();
    return f;
}

// Types text into a field as the user does: ASCII keys into a line, the text pasted into a box.
inline void typeInto(QWidget* root, const QString& name, const QString& text) {
    EditorTextField* f = textField(root, name);
    if (!f) {
        return;
    }
    if (f->lineEdit()) {
        f->lineEdit()->selectAll();
        f->lineEdit()->del();
        QTest::keyClicks(f->lineEdit(), text);
    } else {
        f->textEdit()->selectAll();
        f->textEdit()->insertPlainText(text);
    }
}

inline void clickButton(QWidget* root, const QString& name) {
    ItemViewWorld::click(root, name);
}

// The dialog opened over the window with this object name, once it shows.
inline QDialog* shownDialog(const QString& name) {
    settle();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->objectName() == name) {
            return d;
        }
    }
    return nullptr;
}

// Clicks the tile of the open folder dialog, found by object name.
inline void chooseFolderTile(const QString& name) {
    QDialog* dialog = shownDialog("folderPickerDialog");
    ASSERT_NE(dialog, nullptr);
    auto* tile = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(tile, nullptr) << name.toStdString();
    QTest::mouseClick(tile, Qt::LeftButton);
    settle();
}

// "Generate SSH key" with the chooser's type tile ("rsa", "ed25519", "ecdsa"), until the key
// is in the fields.
inline void generateSshKeyIn(ItemEditorScreen* editor, const char* type) {
    clickButton(editor, "generateSshKeyButton");
    QDialog* chooser = shownDialog("sshKeyTypeDialog");
    ASSERT_NE(chooser, nullptr);
    clickButton(chooser, QStringLiteral("sshKeyType:") + QString::fromLatin1(type));
    WAIT_FOR(!editor->isBusy());
}

// What the server-side peer reads from a cipher request the editor caused.
inline nlohmann::json openedRequest(const nlohmann::json& vault, const RecordedRequest& request,
                                    const QString& id = {}) {
    return runPeer(QStringLiteral("cipher_request_peer.py"), {QStringLiteral("open")},
                   {{"vault", vault}, {"id", id.toStdString()}, {"text", request.body.toStdString()}});
}

// Whether ssh-keygen accepts a private key file as it was stored, and the public line it reads.
inline ToolResult publicKeyOf(const QString& privateKey, const QString& dir) {
    const QString path = dir + QStringLiteral("/stored_key");
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(privateKey.toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-y"), QStringLiteral("-f"), path});
}

// The server vault of the item view's tests, with an answer for new items and folders.
struct EditorWorld : ItemViewWorld {
    int created = 0;
    bool failCreates = false;
    EditorWorld() {
        server.route("POST", "/api/ciphers", [this](const RecordedRequest& request) {
            if (failCreates) {
                return FakeReply::json(500, {{"message", "down"}});
            }
            OrderedJson c = OrderedJson::parse(request.body.toStdString());
            c["id"] = QStringLiteral("new-%1").arg(++created).toStdString();
            c["revisionDate"] = "2026-03-01T00:00:00.000Z";
            FakeReply r;
            r.body = QByteArray::fromStdString(c.dump());
            return r;
        });
        server.route("POST", "/api/folders", [](const RecordedRequest& request) {
            OrderedJson f = OrderedJson::parse(request.body.toStdString());
            f["id"] = "folder-new";
            f["revisionDate"] = "2026-03-01T00:00:00.000Z";
            FakeReply r;
            r.body = QByteArray::fromStdString(f.dump());
            return r;
        });
    }
    ToolDialogs& tools() { return *container->read(toolDialogsProvider); }
    std::vector<RecordedRequest> creates() const { return requestsTo("POST", "/api/ciphers"); }
    bool editorShown() const {
        return navigator->currentPage()->objectName() == QStringLiteral("ItemEditorPage");
    }
};

} // namespace kelvory::test
