// Runs only under tests/support/with_keyring.sh (see CMakeLists.txt): a private bus, home and
// data folder for every run.
#include "core/secure_storage.h"

#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/keyring.h"
#include "platform/log.h"

#include "tests/support/await.h"
#include "tests/support/failures.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

namespace {
// Drives the secure storage against a keyring and a file on disk. One test writes through a
// storage, checks the result from outside through the keyring entry and the file's raw bytes, then
// reads the values back through a second storage and deletes everything. The other needs a run
// with no usable keyring, and expects a default with a log line, errors for the key and the
// password, and no file.
QString storeFile() {
    return app_paths::appDataDir() + QStringLiteral("/secure_store.bin");
}
QByteArray fileBytes() {
    QFile f(storeFile());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
// Both names must match the entry the storage uses itself, or the test would look up a different
// secret.
QtKeychainBackend appKeyring() {
    return {QStringLiteral("Kelvory"), QStringLiteral("secure_store_key")};
}
} // namespace

TEST(RealKeyring, KeepsValuesAcrossRestartsWithOneKeyInTheKeyring) {
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").size() > 0) << "run through with_keyring.sh";
    {
        auto storage = await(initSecureStorage());
        EXPECT_TRUE(await(storage->checkAvailability()).available);
        // A key not yet stored reads as nullopt; a keyring that can't be reached throws instead,
        // as the other test expects.
        EXPECT_EQ(await(storage->readDbEncryptionKeyOrFail()), std::nullopt);
        await(storage->writeSavedPassword(QStringLiteral("hunter2 master password")));
        await(storage->writeVaultMode(QStringLiteral("standalone")));
    }
    auto backend = appKeyring();
    const auto key = await(backend.readSecret());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_FALSE(fileBytes().contains("hunter2"));
    EXPECT_FALSE(fileBytes().contains("standalone"));

    // The first storage went out of scope with its block, so these values have to come from the
    // file and the keyring.
    auto restarted = await(initSecureStorage());
    EXPECT_EQ(await(restarted->readSavedPassword()), "hunter2 master password");
    EXPECT_EQ(await(restarted->readVaultMode()), "standalone");
    await(restarted->deleteSavedPassword());
    EXPECT_EQ(await(restarted->readSavedPassword()), std::nullopt);

    await(restarted->guard().deleteAllSecureValues());
    EXPECT_FALSE(QFile::exists(storeFile()));
    EXPECT_FALSE(await(backend.readSecret()));
    auto fresh = await(initSecureStorage());
    EXPECT_EQ(await(fresh->readVaultMode()), std::nullopt);
}

TEST(NoKeyring, IsAClearErrorStateAndNeverWritesInTheClear) {
    QStringList log;
    setLogSink([&](const QString& l) { log << l; });
    auto storage = await(initSecureStorage());
    const SecureStoreStatus status = await(storage->checkAvailability());
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.code, "secure_store_unavailable");

    EXPECT_TRUE(await(storage->readTrayEnabled())); // the default, with a log line
    EXPECT_THROW(await(storage->readDbEncryptionKeyOrFail()), AppError);
    EXPECT_EQ(test::failureOf([&] { await(storage->writeSavedPassword(QStringLiteral("hunter2"))); }).code,
              "secure_store_write_failed")
        << "a write that did not happen says so";
    // The sink holds a reference to the local log, so it is removed before the ASSERT below can
    // leave the test.
    setLogSink({});
    EXPECT_FALSE(QFile::exists(storeFile()));
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(
        log[0].startsWith("[SecureStorage] read(tray_enabled) failed: Exception: secure_store_unavailable"));
    EXPECT_TRUE(log[2].startsWith("[SecureStorage] write(saved_password) failed: "));
}
