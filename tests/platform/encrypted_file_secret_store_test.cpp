/*
 * Checks that the secret store keeps its values in an encrypted file whose key lives in a keyring,
 * and that it tells a missing value from a failure. Each test drives real stores over a temporary
 * file and an in-memory keyring. A restart is played by making a second store over the same two,
 * so what it reads must have come from the file and the keyring and not from the first store's
 * memory.
 */
#include "platform/encrypted_file_secret_store.h"

#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {

class EncryptedFileSecretStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Shared by every store a test opens, and changed by the tests to play a locked, lost or
    // unavailable key.
    std::shared_ptr<test::MemoryKeyring> keyring = std::make_shared<test::MemoryKeyring>();
    QString path() const { return dir.filePath(QStringLiteral("secure_store.bin")); }
    std::unique_ptr<EncryptedFileSecretStore> open() {
        return std::make_unique<EncryptedFileSecretStore>(keyring, path());
    }
    // Gives an empty array when the file cannot be opened.
    QByteArray fileBytes() const {
        QFile f(path());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

} // namespace

TEST_F(EncryptedFileSecretStoreTest, ValuesSurviveARestartAndTheFileHoldsNoPlainText) {
    {
        auto store = open();
        // A store with neither file nor key answers "absent", not "failed": this is the normal
        // first start.
        EXPECT_EQ(await(store->read(QStringLiteral("user_email"))).status, SecretRead::Status::absent);
        EXPECT_FALSE(keyring->secret); // nothing is made by a read
        await(store->write(QStringLiteral("user_email"), QStringLiteral("alice@example.org")));
        await(store->write(QStringLiteral("saved_password"), QStringLiteral("correct horse battery")));
        await(store->remove(QStringLiteral("user_email")));
    }
    ASSERT_TRUE(keyring->secret);
    // The first write made the key: 32 bytes, that is 256 bits.
    EXPECT_EQ(keyring->secret->size(), 32);
    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.startsWith("KVSS\x01"));
    EXPECT_FALSE(bytes.contains("correct horse"));
    // The names of the entries must be hidden as well as their values.
    EXPECT_FALSE(bytes.contains("saved_password"));
    EXPECT_EQ(QFile(path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    auto again = open();
    const SecretRead pw = await(again->read(QStringLiteral("saved_password")));
    ASSERT_TRUE(pw.isFound());
    EXPECT_EQ(pw.value, "correct horse battery");
    EXPECT_EQ(await(again->read(QStringLiteral("user_email"))).status, SecretRead::Status::absent);
}

TEST_F(EncryptedFileSecretStoreTest, AKeyringWithoutTheKeyOfAnExistingFileIsAFailureAndMakesNoNewKey) {
    await(open()->write(QStringLiteral("db_encryption_key"), QStringLiteral("k")));
    const QByteArray before = fileBytes();
    const QByteArray oldKey = *keyring->secret;

    // The first pass has the key present but locked, the second has the keyring open but the key
    // gone. Both must give the same error, since a new key made in either case could not open the
    // existing file.
    for (bool lockedNotLost : {true, false}) {
        keyring->locked = lockedNotLost;
        if (!lockedNotLost) {
            keyring->secret.reset();
        }
        // A new store for each pass, so no key loaded earlier can hide the keyring's state.
        auto store = open();
        const SecretRead r = await(store->read(QStringLiteral("db_encryption_key")));
        EXPECT_TRUE(r.isFailed());
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("Exception: secure_store_locked")));
        EXPECT_THROW(await(store->write(QStringLiteral("db_encryption_key"), QStringLiteral("new"))),
                     AppError);
        EXPECT_THROW(await(store->probe()), AppError);
        // The refused write must leave the file byte for byte as it was, so that the old key still
        // opens it below.
        EXPECT_EQ(fileBytes(), before);
    }
    keyring->locked = false;
    keyring->secret = oldKey;
    EXPECT_EQ(await(open()->read(QStringLiteral("db_encryption_key"))).value, "k");
}

TEST_F(EncryptedFileSecretStoreTest, FailuresOfTheKeyringOrTheFileAreReportedNotReadAsAbsent) {
    await(open()->write(QStringLiteral("a"), QStringLiteral("1")));

    keyring->unavailable = true;
    auto store = open();
    const SecretRead r = await(store->read(QStringLiteral("a")));
    EXPECT_TRUE(r.isFailed());
    EXPECT_TRUE(r.error.startsWith(QStringLiteral("Exception: secure_store_unavailable")));
    // A read returns its failure in the result, while probe() throws it; both carry the same code.
    try {
        await(store->probe());
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "secure_store_unavailable");
    }
    keyring->unavailable = false;

    QByteArray bytes = fileBytes();
    // Flips one bit of the last byte and keeps the length, so the damage can be noticed only from
    // the content.
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 1);
    QFile f(path());
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    EXPECT_TRUE(await(open()->read(QStringLiteral("a"))).isFailed());
}

TEST_F(EncryptedFileSecretStoreTest, RemoveAllDeletesTheFileAndTheKeySoTheNextStartIsAFirstStart) {
    auto store = open();
    await(store->write(QStringLiteral("a"), QStringLiteral("1")));
    await(store->removeAll());
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_FALSE(keyring->secret);
    // Absent, not failed: had the file outlived its key, this read would end as in the test of the
    // lost key.
    EXPECT_EQ(await(open()->read(QStringLiteral("a"))).status, SecretRead::Status::absent);
    // The store that removed everything must make a new key and put it in the keyring; if it went
    // on with the old one in memory, the new store below could not read "b".
    await(store->write(QStringLiteral("b"), QStringLiteral("2")));
    EXPECT_EQ(await(open()->read(QStringLiteral("b"))).value, "2");
}

TEST_F(EncryptedFileSecretStoreTest, OverlappingWritesOnAFreshStoreShareOneKey) {
    keyring->slow = true;
    auto store = open();
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 5; ++i) {
        // A QCoro task starts running when it is called, so all five writes are under way before
        // the first is awaited, and each may find the keyring still without a key.
        writes.push_back(store->write(QStringLiteral("k%1").arg(i), QString::number(i)));
    }
    for (auto& w : writes) {
        await(std::move(w));
    }
    // Reads with the one key left in the keyring; a value written under another key would be lost
    // here.
    auto again = open();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(await(again->read(QStringLiteral("k%1").arg(i))).value, QString::number(i));
    }
}
