#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// One view of the secure store (see secure_storage_views.h): SecureStorage implements it.

// What sign-in, unlock and the local databases keep: tokens, the account's unlock data, the
// standalone vault's salt and verifier, the database key and other secrets.
class SessionSecrets {
public:
    virtual ~SessionSecrets() = default;

    virtual QCoro::Task<std::optional<QString>> readAccessToken() const = 0;
    virtual QCoro::Task<std::optional<QString>> readRefreshToken() const = 0;
    virtual QCoro::Task<> saveTokens(QString access, QString refresh) const = 0;
    virtual QCoro::Task<> deleteTokens() const = 0;

    virtual QCoro::Task<std::optional<QString>> readUserEmail() const = 0;
    virtual QCoro::Task<> writeUserEmail(QString email) const = 0;
    virtual QCoro::Task<std::optional<QString>> readKdfInfoJson() const = 0;
    virtual QCoro::Task<> writeKdfInfoJson(QString json) const = 0;
    virtual QCoro::Task<std::optional<QString>> readSavedPassword() const = 0;
    virtual QCoro::Task<> writeSavedPassword(QString password) const = 0;
    virtual QCoro::Task<> deleteSavedPassword() const = 0;
    virtual QCoro::Task<std::optional<QString>> readDeviceIdentifier() const = 0;
    virtual QCoro::Task<> writeDeviceIdentifier(QString id) const = 0;
    virtual QCoro::Task<std::optional<QString>> readVaultProfileKey() const = 0;
    virtual QCoro::Task<> writeVaultProfileKey(QString key) const = 0;

    virtual QCoro::Task<std::optional<QString>> readStandaloneSalt() const = 0;
    virtual QCoro::Task<> writeStandaloneSalt(QString salt) const = 0;
    virtual QCoro::Task<std::optional<QString>> readStandaloneVerifier() const = 0;
    virtual QCoro::Task<> writeStandaloneVerifier(QString verifier) const = 0;
    virtual QCoro::Task<std::optional<QString>> readDbEncryptionKey() const = 0;
    virtual QCoro::Task<> writeDbEncryptionKey(QString key) const = 0;

    // A failed read throws instead of reading as absent; a failed write throws after its log
    // line. For the standalone vault's salt and verifier and the database key.
    virtual QCoro::Task<std::optional<QString>> readStandaloneSaltOrFail() const = 0;
    virtual QCoro::Task<std::optional<QString>> readStandaloneVerifierOrFail() const = 0;
    virtual QCoro::Task<std::optional<QString>> readDbEncryptionKeyOrFail() const = 0;
    virtual QCoro::Task<> writeStandaloneSaltOrFail(QString salt) const = 0;
    virtual QCoro::Task<> writeStandaloneVerifierOrFail(QString verifier) const = 0;
    virtual QCoro::Task<> writeDbEncryptionKeyOrFail(QString key) const = 0;

    virtual QCoro::Task<std::optional<QString>> readEmailAliasApiKey() const = 0;
    virtual QCoro::Task<> writeEmailAliasApiKey(QString key) const = 0;
    virtual QCoro::Task<> deleteEmailAliasApiKey() const = 0;
};

} // namespace kelvory
