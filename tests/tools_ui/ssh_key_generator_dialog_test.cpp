/*
 * Drives the SSH key dialog through real clicks and checks what it makes against the ssh-keygen
 * program, which has to be installed for the first test. That test uses the dialog alone,
 * comparing its fields with key() and the private file with what ssh-keygen derives from it. The
 * other two open it through ToolsWorld, as a page does, and watch the callback: OK delivers the
 * key, while Cancel or closing during generation delivers nothing. Generation runs on a worker
 * thread, so each test waits on the dialog's state before it reads a key.
 */
#include "tools/ui/ssh_key_generator_dialog.h"

#include "tools_ui_fixture.h"

#include "tests/support/tool_process.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

namespace kelvory::test {
namespace {

// The private file as ssh-keygen reads it: a file only its owner can read.
QString writeKeyFile(const QTemporaryDir& dir, const QString& privateKey) {
    // One name for every key: Truncate clears the previous case's file, and the owner's write
    // permission set below lets it be opened again.
    const QString path = dir.filePath(QStringLiteral("id_generated"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(privateKey.toUtf8());
    // Closing flushes the buffered bytes before another process opens the file.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// Each key type gets a new dialog, so the disabled OK button and hidden result are checked from
// the start every time.
TEST(SshKeyDialog, GeneratesOffTheUiThreadAKeyThatOpenSshAccepts) {
    AppLanguage language;
    language.set("en");
    QTemporaryDir dir;
    struct Case {
        const char* button;
        const char* typeName;
    };
    for (const Case& c : {Case{"sshTypeRsa", "ssh-rsa"}, Case{"sshTypeEd25519", "ssh-ed25519"},
                          Case{"sshTypeEcdsa", "ecdsa-sha2-nistp256"}}) {
        SCOPED_TRACE(c.button);
        SshKeyGeneratorDialog dialog;
        dialog.show();
        settle();
        auto* ok = child<QPushButton>(&dialog, "sshOk");
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_FALSE(child<QWidget>(&dialog, "sshResult")->isVisible());
        // The outer spaces are there to be trimmed. The text is set before the type button is
        // clicked, because that click starts generation at once.
        dialog.findChild<QLineEdit*>("sshComment")->setText(QStringLiteral("  deploy@build-01  "));

        QTest::mouseClick(child(&dialog, c.button), Qt::LeftButton);
        WAIT_FOR(dialog.key().has_value());
        settle();
        EXPECT_FALSE(dialog.isGenerating());
        EXPECT_FALSE(child<QWidget>(&dialog, "sshProgress")->isVisible());
        EXPECT_TRUE(ok->isEnabled());

        // A copy, because the second generation below replaces the dialog's key and the two
        // fingerprints are then compared.
        const SshKeyPair key = *dialog.key();
        EXPECT_TRUE(key.publicKey.startsWith(QString::fromLatin1(c.typeName) + u' '));
        EXPECT_TRUE(key.publicKey.endsWith(QStringLiteral(" deploy@build-01"))); // trimmed
        EXPECT_EQ(dialog.findChild<QLineEdit*>("sshFingerprint")->text(), key.fingerprint);
        EXPECT_EQ(dialog.findChild<QPlainTextEdit*>("sshPublicKey")->toPlainText(), key.publicKey);
        // The private file stays masked until asked for.
        EXPECT_EQ(dialog.shownPrivateKey(), QString(32, QChar(0x2022)));
        click(child(&dialog, "sshRevealPrivateKey"));
        EXPECT_EQ(dialog.shownPrivateKey(), key.privateKey);

        const QString path = writeKeyFile(dir, key.privateKey);
        // With -y ssh-keygen works out the public key from the private file. The whole line is
        // compared, so the private file must carry the comment as well.
        const ToolResult derived =
            runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-y"), QStringLiteral("-f"), path});
        ASSERT_EQ(derived.exitCode, 0) << derived.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(derived.out.trimmed()), key.publicKey);
        const ToolResult listed =
            runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"),
                                                   QStringLiteral("sha256"), QStringLiteral("-f"), path});
        ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        // The listing reads like "256 SHA256:... deploy@build-01 (ED25519)", so field 1 is the
        // fingerprint with its "SHA256:" prefix. On short output value(1) gives an empty string
        // and the comparison fails instead of reading out of range.
        EXPECT_EQ(QString::fromUtf8(listed.out).split(u' ').value(1), key.fingerprint);

        // The std::string makes this compare text; two const char pointers would compare
        // addresses.
        if (c.button == std::string("sshTypeRsa")) {
            continue; // one RSA key is enough: a second one costs seconds
        }
        // A second choice replaces the key shown, and masks the new private file again.
        QTest::mouseClick(child(&dialog, c.button), Qt::LeftButton);
        // A key from the first round already exists, so the wait is for generation to end, not for
        // a key to be present.
        WAIT_FOR(!dialog.isGenerating());
        settle();
        ASSERT_TRUE(dialog.key());
        EXPECT_NE(dialog.key()->fingerprint, key.fingerprint);
        EXPECT_EQ(dialog.findChild<QLineEdit*>("sshFingerprint")->text(), dialog.key()->fingerprint);
        EXPECT_EQ(dialog.shownPrivateKey(), QString(32, QChar(0x2022)));
    }
}

TEST(SshKeyDialog, OkHandsTheShownKeyBackAndCancelNothing) {
    ToolsWorld w;
    std::vector<GeneratedSshKey> generated;
    // Every key handed back lands in the same vector, so its size counts deliveries across both
    // openings.
    auto open = [&] {
        w.dialogs.sshKeyGenerator(w.page, [&](const GeneratedSshKey& k) { generated.push_back(k); });
        return w.open<SshKeyGeneratorDialog>();
    };

    SshKeyGeneratorDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // Enter before there is a key leaves the dialog open.
    QTest::keyClick(dialog, Qt::Key_Return);
    settle();
    // The same pointer means the dialog is still visible, since open() skips hidden ones; settle()
    // first gives a close the chance to happen.
    ASSERT_EQ(w.open<SshKeyGeneratorDialog>(), dialog);
    click(child(dialog, "sshTypeEd25519"));
    WAIT_FOR(dialog->key().has_value() && !dialog->isGenerating());
    // Copied before OK closes the dialog, after which the pointer is no longer used.
    const SshKeyPair key = *dialog->key();
    click(child(dialog, "sshOk"));
    ASSERT_EQ(generated.size(), 1u);
    EXPECT_EQ(generated[0].publicKey, key.publicKey);
    EXPECT_EQ(generated[0].privateKey, key.privateKey);
    EXPECT_EQ(generated[0].fingerprint, key.fingerprint);
    EXPECT_TRUE(key.publicKey.startsWith(QStringLiteral("ssh-ed25519 ")));
    // Type and base64 data are parted by one space; a comment would bring a second.
    EXPECT_EQ(key.publicKey.count(u' '), 1); // no comment given, none written

    dialog = open();
    ASSERT_NE(dialog, nullptr);
    click(child(dialog, "sshTypeEd25519"));
    WAIT_FOR(dialog->key().has_value() && !dialog->isGenerating());
    click(child(dialog, "sshCancel"));
    // Still the one key from the first opening.
    EXPECT_EQ(generated.size(), 1u);
    EXPECT_EQ(w.open<SshKeyGeneratorDialog>(), nullptr);
}

TEST(SshKeyDialog, TheKeyIsMadeOnAWorkerAndADialogClosedMeanwhileGetsNothing) {
    ToolsWorld w;
    bool called = false;
    w.dialogs.sshKeyGenerator(w.page, [&](const GeneratedSshKey&) { called = true; });
    auto* dialog = w.open<SshKeyGeneratorDialog>();
    ASSERT_NE(dialog, nullptr);
    // Turns null when the dialog is deleted, which the raw pointer cannot show.
    QPointer<SshKeyGeneratorDialog> guard(dialog);
    // Not click(), which would settle afterwards and could let generation move on before the busy
    // state is checked.
    QTest::mouseClick(child(dialog, "sshTypeRsa"), Qt::LeftButton);
    // RSA 4096 takes long enough to be seen: the click returned while a worker makes the key.
    ASSERT_TRUE(dialog->isGenerating());
    EXPECT_TRUE(child<QWidget>(dialog, "sshProgress")->isVisible());
    EXPECT_FALSE(child(dialog, "sshTypeEd25519")->isEnabled());
    EXPECT_FALSE(child<QWidget>(dialog, "sshComment")->isEnabled());
    EXPECT_FALSE(child(dialog, "sshOk")->isEnabled());
    w.navigator.closeDialogs(); // as a lock does
    settle();
    EXPECT_TRUE(guard.isNull());
    // The worker's RSA key arrives after its dialog is gone and is dropped.
    QThreadPool::globalInstance()->waitForDone();
    // waitForDone() blocks this thread without running its event loop, so a result the worker
    // queued can only be delivered from here on. Checking the flag before this would prove
    // nothing.
    settle();
    QTest::qWait(20);
    EXPECT_FALSE(called);
}

} // namespace
} // namespace kelvory::test
