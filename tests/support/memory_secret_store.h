#pragma once

#include "platform/app_error.h"
#include "platform/keyring.h"
#include "platform/secret_store.h"

#include <QCoroTimer>
#include <QMap>
#include <QString>

#include <functional>

namespace kelvory::test {

// An in-memory secret store for tests of code above the store. Flip the fail* flags to make
// the store fail like a keyring that cannot be reached.
class MemorySecretStore final : public SecretStore {
public:
    QMap<QString, QString> values;
    bool failReads = false;
    bool failWrites = false;
    QString writeFailure = QStringLiteral("secure_store_unavailable"); // the code failed writes throw
    int writes = 0;
    // Called as each read starts (a test may lock or change something at that moment).
    std::function<void(const QString& key)> onRead;

    QCoro::Task<SecretRead> read(QString key) override {
        if (onRead) {
            onRead(key);
        }
        if (failReads) {
            co_return SecretRead::failed(QStringLiteral("Exception: secure_store_unavailable: test"));
        }
        if (!values.contains(key)) {
            co_return SecretRead::absent();
        }
        co_return SecretRead::found(values.value(key));
    }
    QCoro::Task<> write(QString key, QString value) override {
        failIfAsked();
        ++writes;
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        failIfAsked();
        values.remove(key);
        co_return;
    }
    QCoro::Task<> removeAll() override {
        failIfAsked();
        values.clear();
        co_return;
    }
    QCoro::Task<> probe() override {
        if (failReads) {
            throw AppError(QStringLiteral("secure_store_unavailable"), QStringLiteral("test"));
        }
        co_return;
    }

private:
    void failIfAsked() const {
        if (failWrites) {
            throw AppError(writeFailure, QStringLiteral("test"));
        }
    }
};

// A keyring that holds its one secret in memory; `locked` makes reads see no entry and
// writes fail, as a locked Secret Service collection does.
class MemoryKeyring final : public KeyringBackend {
public:
    std::optional<QByteArray> secret;
    bool locked = false;
    bool unavailable = false;
    bool slow = false; // answer on a later turn of the event loop, as the real keyring does

    QCoro::Task<std::optional<SecureBytes>> readSecret() override {
        co_await pause();
        check();
        if (locked || !secret) {
            co_return std::nullopt;
        }
        co_return std::optional<SecureBytes>(SecureBytes::fromByteArray(*secret));
    }
    QCoro::Task<> writeSecret(const SecureBytes& s) override {
        co_await pause();
        check();
        if (locked) {
            throw AppError(QStringLiteral("secure_store_locked"), QStringLiteral("test"));
        }
        secret = s.toByteArray();
        co_return;
    }
    QCoro::Task<> deleteSecret() override {
        check();
        secret.reset();
        co_return;
    }

private:
    QCoro::Task<> pause() const {
        if (slow) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        }
    }
    void check() const {
        if (unavailable) {
            throw AppError(QStringLiteral("secure_store_unavailable"), QStringLiteral("test"));
        }
    }
};

} // namespace kelvory::test
