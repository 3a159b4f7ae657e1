#pragma once

#include "platform/provider_container.h"
#include "platform/secret_store.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// Turns every failure of the secret store into one log line "[SecureStorage] ...": a read
// then gives nothing, a write or delete gives no result. The *OrFail forms are for the few
// callers that must tell a failed read from a missing value (a new database key or standalone
// salt made after a failed read would make every earlier blob unreadable).
class SecureStorageGuard {
public:
    explicit SecureStorageGuard(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

    QCoro::Task<std::optional<QString>> readSecureValue(QString key) const;
    QCoro::Task<> writeSecureValue(QString key, QString value) const;
    QCoro::Task<> deleteSecureValue(QString key) const;
    QCoro::Task<> deleteAllSecureValues() const;

    // nullopt only when the value is absent; a failed read throws AppError
    // "secure_store_read_failed" (logged as a read failure as well).
    QCoro::Task<std::optional<QString>> readSecureValueOrFail(QString key) const;
    // Logged like writeSecureValue, and then thrown.
    QCoro::Task<> writeSecureValueOrFail(QString key, QString value) const;

    SecretStore& store() const { return *m_store; }

private:
    std::shared_ptr<SecretStore> m_store;
};

// Whether the secure store can be used right now, for the start-up error screen.
struct SecureStoreStatus {
    bool available = true;
    QString code;   // e.g. "secure_store_unavailable" (no keyring service), "secure_store_locked"
    QString detail; // the store's own text
};

// The user's secure settings, one typed accessor per key. No cache: every read goes to the
// store. Flags compare exactly ("true"/"false"), with no trimming or case folding.
class SecureStorage {
public:
    explicit SecureStorage(std::shared_ptr<SecretStore> store) : m_guard(std::move(store)) {}

    const SecureStorageGuard& guard() const { return m_guard; }
    QCoro::Task<SecureStoreStatus> checkAvailability() const;

    QCoro::Task<std::optional<QString>> readAccessToken() const;
    QCoro::Task<std::optional<QString>> readRefreshToken() const;
    QCoro::Task<> saveTokens(QString access, QString refresh) const;
    QCoro::Task<> deleteTokens() const;

    QCoro::Task<std::optional<QString>> readUserEmail() const;
    QCoro::Task<> writeUserEmail(QString email) const;
    QCoro::Task<std::optional<QString>> readKdfInfoJson() const;
    QCoro::Task<> writeKdfInfoJson(QString json) const;
    QCoro::Task<std::optional<QString>> readSavedPassword() const;
    QCoro::Task<> writeSavedPassword(QString password) const;
    QCoro::Task<> deleteSavedPassword() const;
    QCoro::Task<std::optional<QString>> readDeviceIdentifier() const;
    QCoro::Task<> writeDeviceIdentifier(QString id) const;
    QCoro::Task<std::optional<QString>> readVaultProfileKey() const;
    QCoro::Task<> writeVaultProfileKey(QString key) const;
    QCoro::Task<std::optional<QString>> readProfilesJson() const;
    QCoro::Task<> writeVaultProfilesJson(QString json) const;
    QCoro::Task<std::optional<QString>> readActiveProfileId() const;
    QCoro::Task<> writeActiveProfileId(std::optional<QString> id) const; // nothing deletes the key
    QCoro::Task<std::optional<QString>> readVaultMode() const;
    QCoro::Task<> writeVaultMode(QString mode) const;

    QCoro::Task<bool> readOnboardingDone() const; // true only for "true"
    QCoro::Task<> setOnboardingDone() const;
    QCoro::Task<bool> readTrayEnabled() const; // false only for "false"
    QCoro::Task<> writeTrayEnabled(bool enabled) const;
    QCoro::Task<bool> readCompactView() const; // true only for "true"
    QCoro::Task<> writeCompactView(bool compact) const;
    QCoro::Task<std::optional<QString>> readThemeMode() const;
    QCoro::Task<> writeThemeMode(QString mode) const;
    QCoro::Task<std::optional<QString>> readPreferredLocale() const;
    QCoro::Task<> writePreferredLocale(std::optional<QString> locale) const; // nothing deletes the key

    QCoro::Task<std::optional<QString>> readInternalUrl() const;
    QCoro::Task<std::optional<QString>> readExternalUrl() const;
    QCoro::Task<> writeServerUrls(QString internalUrl, QString externalUrl) const;
    QCoro::Task<std::optional<QString>> readPinnedCertSha256() const;
    QCoro::Task<> writePinnedCertSha256(std::optional<QString> pin) const; // absent or empty deletes
    QCoro::Task<bool> readAllowSelfSigned() const;                         // true only for "true"
    QCoro::Task<> writeAllowSelfSigned(bool allow) const;
    QCoro::Task<std::optional<int>> readConnectTimeout() const; // whole number, else nothing

    // Absent: 5. Not a whole number, or below 1: nothing (never). Writing nothing stores "0".
    QCoro::Task<std::optional<int>> readAutoLockMinutes() const;
    QCoro::Task<> writeAutoLockMinutes(std::optional<int> minutes) const;

    QCoro::Task<std::optional<QString>> readStandaloneSalt() const;
    QCoro::Task<> writeStandaloneSalt(QString salt) const;
    QCoro::Task<std::optional<QString>> readStandaloneVerifier() const;
    QCoro::Task<> writeStandaloneVerifier(QString verifier) const;
    QCoro::Task<std::optional<QString>> readDbEncryptionKey() const;
    QCoro::Task<> writeDbEncryptionKey(QString key) const;

    // A failed read throws instead of reading as absent; a failed write throws after its log
    // line. For the standalone vault's salt and verifier and the database key.
    QCoro::Task<std::optional<QString>> readStandaloneSaltOrFail() const;
    QCoro::Task<std::optional<QString>> readStandaloneVerifierOrFail() const;
    QCoro::Task<std::optional<QString>> readDbEncryptionKeyOrFail() const;
    QCoro::Task<> writeStandaloneSaltOrFail(QString salt) const;
    QCoro::Task<> writeStandaloneVerifierOrFail(QString verifier) const;
    QCoro::Task<> writeDbEncryptionKeyOrFail(QString key) const;

    QCoro::Task<std::optional<QString>> readEmailAliasProvider() const;
    QCoro::Task<> writeEmailAliasProvider(QString provider) const;
    QCoro::Task<std::optional<QString>> readEmailAliasApiKey() const;
    QCoro::Task<> writeEmailAliasApiKey(QString key) const;
    QCoro::Task<> deleteEmailAliasApiKey() const;

    QCoro::Task<std::optional<QString>> readAppPath(QString id) const;
    QCoro::Task<> writeAppPath(QString id, QString path) const;
    QCoro::Task<> deleteAppPath(QString id) const;

private:
    SecureStorageGuard m_guard;
};

// The store of this process: the keyring key of service "Kelvory" and the file
// "secure_store.bin" in the app-data folder. Reads nothing.
QCoro::Task<std::shared_ptr<SecureStorage>> initSecureStorage();

// Overridden at start-up with the instance from initSecureStorage(); its own body fails with
// "Call initSecureStorage() before runApp()".
extern const Provider<SecureStorage> SecureStorageProvider;

} // namespace kelvory
