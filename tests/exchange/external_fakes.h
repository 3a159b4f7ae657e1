#pragma once

#include "exchange/external/connector_ui_context.h"
#include "exchange/external/external_vault_connector.h"
#include "platform/app_error.h"
#include "platform/preferences_store.h"

#include <QMap>

#include <functional>

namespace kelvory::test {

// The preferences store in memory; failWrites makes every change fail.
class MemoryPreferencesStore final : public PreferencesStore {
public:
    QMap<QString, QString> values;
    bool failWrites = false;

    std::optional<QString> readString(const QString& key) const override {
        if (!values.contains(key)) {
            return std::nullopt;
        }
        return values.value(key);
    }
    QCoro::Task<> writeString(QString key, QString value) override {
        if (failWrites) {
            throw AppError(QStringLiteral("preferences_write_failed"));
        }
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        values.remove(key);
        co_return;
    }
};

// The screen as a connector sees it: each dialog answers what the test set (none = cancelled)
// and records how it was asked.
class FakeConnectorContext final : public ConnectorUiContext {
public:
    bool mounted = true;
    std::optional<QString> file;
    std::optional<QString> keePassPassword;
    std::optional<OnePasswordSignIn> signIn;
    std::optional<ProtonPassLogin> protonLogin;
    QStringList asked; // "file:<title>", "keepass:<path>", "onepassword", "proton"

    bool isMounted() const override { return mounted; }
    QCoro::Task<std::optional<QString>> chooseFile(QString title) override {
        asked << QStringLiteral("file:") + title;
        std::optional<QString> answer = file; // g++ 12 moves a member named in co_return
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> askKeePassPassword(QString path) override {
        asked << QStringLiteral("keepass:") + path;
        std::optional<QString> answer = keePassPassword; // g++ 12 moves a member named in co_return
        co_return answer;
    }
    QCoro::Task<std::optional<OnePasswordSignIn>> askOnePasswordSignIn() override {
        asked << QStringLiteral("onepassword");
        std::optional<OnePasswordSignIn> answer = signIn; // g++ 12 moves a member named in co_return
        co_return answer;
    }
    QCoro::Task<std::optional<ProtonPassLogin>> askProtonPassLogin() override {
        asked << QStringLiteral("proton");
        std::optional<ProtonPassLogin> answer = protonLogin; // g++ 12 moves a member named in co_return
        co_return answer;
    }
};

// A connector whose every answer the test sets; a set failure is thrown by that operation.
class FakeConnector final : public ExternalVaultConnector {
public:
    explicit FakeConnector(ThirdPartyProviderType kind) : m_kind(kind) {}
    bool connected = false;
    QList<VaultItem> items;
    std::function<void()> failConnected, failConnect, failDisconnect, failFetch;
    int connects = 0, disconnects = 0, fetches = 0;

    ThirdPartyProviderType kind() const override { return m_kind; }
    QCoro::Task<bool> isConnected() override {
        if (failConnected) {
            failConnected();
        }
        co_return connected;
    }
    QCoro::Task<> connect(std::shared_ptr<ConnectorUiContext>) override {
        ++connects;
        if (failConnect) {
            failConnect();
        }
        connected = true;
        co_return;
    }
    QCoro::Task<> disconnect() override {
        ++disconnects;
        if (failDisconnect) {
            failDisconnect();
        }
        connected = false;
        co_return;
    }
    QCoro::Task<QList<VaultItem>> fetchItems() override {
        ++fetches;
        if (failFetch) {
            failFetch();
        }
        QList<VaultItem> copy = items;
        co_return copy;
    }

private:
    ThirdPartyProviderType m_kind;
};

} // namespace kelvory::test
