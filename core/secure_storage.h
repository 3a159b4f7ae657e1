#pragma once

#include "core/secure_storage_views.h"
#include "platform/provider_container.h"
#include "platform/secret_store.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

// Turns every failure of the secret store into one log line "[SecureStorage] ...": a read
// then gives nothing; a failed write or delete is thrown on as well (AppError "disk_full",
// "read_only_place" or "secure_store_write_failed"), so no caller takes a value for stored that
// the disk refused. readSecureValueOrFail is for the few callers that must tell a failed read
// from a missing value (a new database key or standalone salt made after a failed read would
// make every earlier blob unreadable).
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
    // The same as writeSecureValue, for the callers that name the failure they rely on.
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
    // The store file no longer read and its previous copy was used: the user gets a notice.
    bool restoredFromCopy = false;
};

// The user's secure settings, one typed accessor per key, seen by its consumers through the
// narrow views of secure_storage_views.h. No cache: every read goes to the store. The whole
// store (its guard, its availability) is for start-up and the reset of the app only.
class SecureStorage final : public SessionSecrets, public ServerSettings, public UiPreferences {
public:
    explicit SecureStorage(std::shared_ptr<SecretStore> store) : m_guard(std::move(store)) {}

    const SecureStorageGuard& guard() const { return m_guard; }
    QCoro::Task<SecureStoreStatus> checkAvailability() const;

    QCoro::Task<std::optional<QString>> readAccessToken() const override;
    QCoro::Task<std::optional<QString>> readRefreshToken() const override;
    QCoro::Task<> saveTokens(QString access, QString refresh) const override;
    QCoro::Task<> deleteTokens() const override;

    QCoro::Task<std::optional<QString>> readUserEmail() const override;
    QCoro::Task<> writeUserEmail(QString email) const override;
    QCoro::Task<std::optional<QString>> readKdfInfoJson() const override;
    QCoro::Task<> writeKdfInfoJson(QString json) const override;
    QCoro::Task<std::optional<QString>> readSavedPassword() const override;
    QCoro::Task<> writeSavedPassword(QString password) const override;
    QCoro::Task<> deleteSavedPassword() const override;
    QCoro::Task<std::optional<QString>> readDeviceIdentifier() const override;
    QCoro::Task<> writeDeviceIdentifier(QString id) const override;
    QCoro::Task<std::optional<QString>> readVaultProfileKey() const override;
    QCoro::Task<> writeVaultProfileKey(QString key) const override;
    QCoro::Task<std::optional<QString>> readProfilesJson() const override;
    QCoro::Task<> writeVaultProfilesJson(QString json) const override;
    QCoro::Task<std::optional<QString>> readActiveProfileId() const override;
    QCoro::Task<> writeActiveProfileId(std::optional<QString> id) const override;
    QCoro::Task<std::optional<QString>> readVaultMode() const override;
    QCoro::Task<> writeVaultMode(QString mode) const override;

    QCoro::Task<bool> readOnboardingDone() const override;
    QCoro::Task<> setOnboardingDone() const override;
    QCoro::Task<bool> readTrayEnabled() const override;
    QCoro::Task<> writeTrayEnabled(bool enabled) const override;
    QCoro::Task<bool> readCompactView() const override;
    QCoro::Task<> writeCompactView(bool compact) const override;
    QCoro::Task<std::optional<QString>> readThemeMode() const override;
    QCoro::Task<> writeThemeMode(QString mode) const override;
    QCoro::Task<std::optional<QString>> readPreferredLocale() const override;
    QCoro::Task<> writePreferredLocale(std::optional<QString> locale) const override;

    QCoro::Task<std::optional<QString>> readInternalUrl() const override;
    QCoro::Task<std::optional<QString>> readExternalUrl() const override;
    QCoro::Task<> writeServerUrls(QString internalUrl, QString externalUrl) const override;
    QCoro::Task<std::optional<QString>> readPinnedCertSha256() const override;
    QCoro::Task<> writePinnedCertSha256(std::optional<QString> pin) const override;
    QCoro::Task<bool> readAllowSelfSigned() const override;
    QCoro::Task<> writeAllowSelfSigned(bool allow) const override;
    QCoro::Task<std::optional<int>> readConnectTimeout() const override;

    QCoro::Task<std::optional<int>> readAutoLockMinutes() const override;
    QCoro::Task<> writeAutoLockMinutes(std::optional<int> minutes) const override;

    QCoro::Task<std::optional<QString>> readStandaloneSalt() const override;
    QCoro::Task<> writeStandaloneSalt(QString salt) const override;
    QCoro::Task<std::optional<QString>> readStandaloneVerifier() const override;
    QCoro::Task<> writeStandaloneVerifier(QString verifier) const override;
    QCoro::Task<std::optional<QString>> readDbEncryptionKey() const override;
    QCoro::Task<> writeDbEncryptionKey(QString key) const override;

    QCoro::Task<std::optional<QString>> readStandaloneSaltOrFail() const override;
    QCoro::Task<std::optional<QString>> readStandaloneVerifierOrFail() const override;
    QCoro::Task<std::optional<QString>> readDbEncryptionKeyOrFail() const override;
    QCoro::Task<> writeStandaloneSaltOrFail(QString salt) const override;
    QCoro::Task<> writeStandaloneVerifierOrFail(QString verifier) const override;
    QCoro::Task<> writeDbEncryptionKeyOrFail(QString key) const override;

    QCoro::Task<std::optional<QString>> readEmailAliasProvider() const override;
    QCoro::Task<> writeEmailAliasProvider(QString provider) const override;
    QCoro::Task<std::optional<QString>> readEmailAliasApiKey() const override;
    QCoro::Task<> writeEmailAliasApiKey(QString key) const override;
    QCoro::Task<> deleteEmailAliasApiKey() const override;

    QCoro::Task<std::optional<QString>> readAppPath(QString id) const override;
    QCoro::Task<> writeAppPath(QString id, QString path) const override;
    QCoro::Task<> deleteAppPath(QString id) const override;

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
