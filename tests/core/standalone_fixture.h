#pragma once

#include "core/standalone_key_store.h"
#include "core/standalone_vault_db.h"
#include "core/vault_item.h"

#include "platform/app_paths.h"
#include "platform/crypto/secure_random.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvory::test {

// A private app-data and temporary folder for one test.
class PrivateAppDirs : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        app_paths::setRootsForTesting(dir.filePath(QStringLiteral("data")),
                                      dir.filePath(QStringLiteral("tmp")));
    }
    void TearDown() override { app_paths::setRootsForTesting({}, {}); }
};

inline void installRandomKeys(StandaloneKeyStore& keys) {
    keys.install(crypto::secureRandomKey(32), crypto::secureRandomKey(32));
}

inline VaultItem loginItem(const QString& id, const QString& name,
                           const QString& password = QStringLiteral("pw"),
                           std::optional<QString> folder = std::nullopt) {
    VaultItem item = VaultItem::createNew(CipherType::login, DateTime::utcFromFields(2026, 1, 1));
    item.id = id;
    item.name = name;
    item.folderId = std::move(folder);
    item.login = ItemLogin{QStringLiteral("user-") + name,
                           password,
                           std::nullopt,
                           {QStringLiteral("https://") + name + QStringLiteral(".example")},
                           std::nullopt};
    return item;
}

inline VaultItem noteItem(const QString& id, const QString& name, const QString& notes) {
    VaultItem item = VaultItem::createNew(CipherType::secureNote, DateTime::utcFromFields(2026, 1, 1));
    item.id = id;
    item.name = name;
    item.notes = notes;
    return item;
}

} // namespace kelvory::test
