#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kelvory {

// The secure store seen by one kind of consumer. SecureStorage implements all three; a unit
// takes the narrowest one it needs, so what it can read and overwrite is plain from its
// constructor. Every read goes to the store; the notes on each accessor say how a stored text
// reads.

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

// How the app reaches its server: the two addresses, the pinned certificate, self-signed
// certificates and the connect time-out.
class ServerSettings {
public:
    virtual ~ServerSettings() = default;

    virtual QCoro::Task<std::optional<QString>> readInternalUrl() const = 0;
    virtual QCoro::Task<std::optional<QString>> readExternalUrl() const = 0;
    virtual QCoro::Task<> writeServerUrls(QString internalUrl, QString externalUrl) const = 0;
    virtual QCoro::Task<std::optional<QString>> readPinnedCertSha256() const = 0;
    virtual QCoro::Task<>
    writePinnedCertSha256(std::optional<QString> pin) const = 0; // absent or empty deletes
    virtual QCoro::Task<bool> readAllowSelfSigned() const = 0;   // true only for "true"
    virtual QCoro::Task<> writeAllowSelfSigned(bool allow) const = 0;
    virtual QCoro::Task<std::optional<int>> readConnectTimeout() const = 0; // whole number, else nothing
};

// The user's choices about the app itself: theme, language, tray, density, the introduction,
// auto-lock, the vault mode, vault profiles, the e-mail alias provider and remote-app paths.
// Flags compare exactly ("true"/"false"), with no trimming or case folding.
class UiPreferences {
public:
    virtual ~UiPreferences() = default;

    virtual QCoro::Task<bool> readOnboardingDone() const = 0; // true only for "true"
    virtual QCoro::Task<> setOnboardingDone() const = 0;
    virtual QCoro::Task<bool> readTrayEnabled() const = 0; // false only for "false"
    virtual QCoro::Task<> writeTrayEnabled(bool enabled) const = 0;
    virtual QCoro::Task<bool> readCompactView() const = 0; // true only for "true"
    virtual QCoro::Task<> writeCompactView(bool compact) const = 0;
    virtual QCoro::Task<std::optional<QString>> readThemeMode() const = 0;
    virtual QCoro::Task<> writeThemeMode(QString mode) const = 0;
    virtual QCoro::Task<std::optional<QString>> readPreferredLocale() const = 0;
    virtual QCoro::Task<>
    writePreferredLocale(std::optional<QString> locale) const = 0; // nothing deletes the key

    // Absent: 5. Not a whole number, or below 1: nothing (never). Writing nothing stores "0".
    virtual QCoro::Task<std::optional<int>> readAutoLockMinutes() const = 0;
    virtual QCoro::Task<> writeAutoLockMinutes(std::optional<int> minutes) const = 0;

    virtual QCoro::Task<std::optional<QString>> readVaultMode() const = 0;
    virtual QCoro::Task<> writeVaultMode(QString mode) const = 0;
    virtual QCoro::Task<std::optional<QString>> readProfilesJson() const = 0;
    virtual QCoro::Task<> writeVaultProfilesJson(QString json) const = 0;
    virtual QCoro::Task<std::optional<QString>> readActiveProfileId() const = 0;
    virtual QCoro::Task<>
    writeActiveProfileId(std::optional<QString> id) const = 0; // nothing deletes the key

    virtual QCoro::Task<std::optional<QString>> readEmailAliasProvider() const = 0;
    virtual QCoro::Task<> writeEmailAliasProvider(QString provider) const = 0;

    virtual QCoro::Task<std::optional<QString>> readAppPath(QString id) const = 0;
    virtual QCoro::Task<> writeAppPath(QString id, QString path) const = 0;
    virtual QCoro::Task<> deleteAppPath(QString id) const = 0;
};

} // namespace kelvory
