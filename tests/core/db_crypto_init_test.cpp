#include "core/db_crypto_init.h"

#include "tests/support/await.h"
#include "tests/support/memory_secret_store.h"

#include "platform/app_error.h"
#include "platform/log.h"

#include <gtest/gtest.h>

using namespace kelvory;
using test::await;

TEST(DbCryptoInitTest, AFirstStartMakesAKeyThatTheNextStartReadsBack) {
    auto store = std::make_shared<test::MemorySecretStore>();
    auto storage = std::make_shared<SecureStorage>(store);
    auto first = await(initDbCrypto(storage));
    const QString key = store->values.value("db_encryption_key");
    EXPECT_EQ(key.size(), 44);
    EXPECT_FALSE(key.contains('+') || key.contains('/'));
    const QString blob = await(first->encryptBlob(QStringLiteral("cached sync")));

    auto second = await(initDbCrypto(storage));
    EXPECT_EQ(store->values.value("db_encryption_key"), key);
    EXPECT_EQ(await(second->decryptBlob(blob)), "cached sync");
    EXPECT_EQ(store->writes, 1);

    // A key written in the standard alphabet reads as well.
    store->values["db_encryption_key"] = QString(key).replace('-', '+').replace('_', '/');
    EXPECT_EQ(await(await(initDbCrypto(storage))->decryptBlob(blob)), "cached sync");
}

TEST(DbCryptoInitTest, AFailedReadNeverReplacesTheKey) {
    auto store = std::make_shared<test::MemorySecretStore>();
    auto storage = std::make_shared<SecureStorage>(store);
    await(initDbCrypto(storage));
    const QString key = store->values.value("db_encryption_key");
    store->failReads = true;
    setLogSink([](const QString&) {});
    EXPECT_THROW(await(initDbCrypto(storage)), AppError);
    setLogSink({});
    EXPECT_EQ(store->values.value("db_encryption_key"), key);
    EXPECT_EQ(store->writes, 1);

    store->failReads = false;
    store->values["db_encryption_key"] = QStringLiteral("c2hvcnQ=");
    try {
        await(initDbCrypto(storage));
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "db_key_invalid");
    }
}

TEST(DbCryptoInitTest, TheProviderFailsWithoutTheStartUpOverride) {
    ProviderContainer container;
    try {
        container.read(DbCryptoProvider);
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.failure(), (Failure{"not_initialised", "Call initDbCrypto() before runApp()"}));
    }
}
