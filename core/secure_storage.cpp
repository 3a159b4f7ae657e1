#include "core/secure_storage.h"

#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/encrypted_file_secret_store.h"
#include "platform/keyring.h"
#include "platform/log.h"

#include <stdexcept>

namespace kelvory {

namespace {
const QString kTag = QStringLiteral("SecureStorage");

QString failureText(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        return app->message().isEmpty() ? app->toString()
                                        : app->toString() + QStringLiteral(": ") + app->message();
    }
    return QString::fromUtf8(e.what());
}

// The named keys of the key table.
namespace key {
const QString accessToken = QStringLiteral("access_token");
const QString refreshToken = QStringLiteral("refresh_token");
const QString userEmail = QStringLiteral("user_email");
const QString kdfInfoJson = QStringLiteral("kdf_info_json");
const QString savedPassword = QStringLiteral("saved_password");
const QString deviceIdentifier = QStringLiteral("device_identifier");
const QString vaultProfileKey = QStringLiteral("vault_profile_key");
const QString vaultProfilesJson = QStringLiteral("vault_profiles_json");
const QString activeProfileId = QStringLiteral("vault_active_profile_id");
const QString vaultMode = QStringLiteral("vault_mode");
const QString onboardingDone = QStringLiteral("onboarding_done");
const QString trayEnabled = QStringLiteral("tray_enabled");
const QString compactView = QStringLiteral("compact_view");
const QString themeMode = QStringLiteral("theme_mode");
const QString preferredLocale = QStringLiteral("preferred_locale");
const QString internalUrl = QStringLiteral("server_internal_url");
const QString externalUrl = QStringLiteral("server_external_url");
const QString pinnedCert = QStringLiteral("server_pinned_cert_sha256");
const QString allowSelfSigned = QStringLiteral("server_allow_self_signed");
const QString connectTimeout = QStringLiteral("server_connect_timeout");
const QString autoLockMinutes = QStringLiteral("auto_lock_minutes");
const QString standaloneSalt = QStringLiteral("standalone_salt");
const QString standaloneVerifier = QStringLiteral("standalone_verifier");
const QString dbEncryptionKey = QStringLiteral("db_encryption_key");
const QString emailAliasProvider = QStringLiteral("email_alias_provider");
const QString emailAliasApiKey = QStringLiteral("email_alias_api_key");
const QString appPathPrefix = QStringLiteral("app_path_");
} // namespace key

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

std::optional<int> wholeNumber(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const int n = text->toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}
} // namespace

// ---- guard ----

QCoro::Task<std::optional<QString>> SecureStorageGuard::readSecureValue(QString key) const {
    try {
        const SecretRead r = co_await m_store->read(key);
        if (r.isFailed()) {
            logLine(kTag, QStringLiteral("read(") + key + QStringLiteral(") failed: ") + r.error);
            co_return std::nullopt;
        }
        co_return r.isFound() ? std::optional<QString>(r.value) : std::nullopt;
    } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("read(") + key + QStringLiteral(") failed: ") + failureText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> SecureStorageGuard::readSecureValueOrFail(QString key) const {
    SecretRead r;
    try {
        r = co_await m_store->read(key);
    } catch (const std::exception& e) {
        r = SecretRead::failed(failureText(e));
    }
    if (r.isFailed()) {
        logLine(kTag, QStringLiteral("read(") + key + QStringLiteral(") failed: ") + r.error);
        throw AppError(QStringLiteral("secure_store_read_failed"), r.error);
    }
    co_return r.isFound() ? std::optional<QString>(r.value) : std::nullopt;
}

QCoro::Task<> SecureStorageGuard::writeSecureValue(QString key, QString value) const {
    try {
        co_await m_store->write(key, value);
    } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("write(") + key + QStringLiteral(") failed: ") + failureText(e));
    }
}

QCoro::Task<> SecureStorageGuard::writeSecureValueOrFail(QString key, QString value) const {
    std::optional<QString> failure;
    try {
        co_await m_store->write(key, value);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    if (failure) {
        logLine(kTag, QStringLiteral("write(") + key + QStringLiteral(") failed: ") + *failure);
        throw AppError(QStringLiteral("secure_store_write_failed"), *failure);
    }
}

QCoro::Task<> SecureStorageGuard::deleteSecureValue(QString key) const {
    try {
        co_await m_store->remove(key);
    } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("delete(") + key + QStringLiteral(") failed: ") + failureText(e));
    }
}

QCoro::Task<> SecureStorageGuard::deleteAllSecureValues() const {
    try {
        co_await m_store->removeAll();
    } catch (const std::exception& e) {
        logLine(kTag, QStringLiteral("deleteAll() failed: ") + failureText(e));
    }
}

// ---- accessors ----

QCoro::Task<SecureStoreStatus> SecureStorage::checkAvailability() const {
    try {
        co_await m_guard.store().probe();
        co_return SecureStoreStatus{};
    } catch (const AppError& e) {
        co_return SecureStoreStatus{false, e.code(), e.message()};
    } catch (const std::exception& e) {
        co_return SecureStoreStatus{false, QStringLiteral("secure_store_unavailable"),
                                    QString::fromUtf8(e.what())};
    }
}

QCoro::Task<std::optional<QString>> SecureStorage::readAccessToken() const {
    co_return co_await m_guard.readSecureValue(key::accessToken);
}
QCoro::Task<std::optional<QString>> SecureStorage::readRefreshToken() const {
    co_return co_await m_guard.readSecureValue(key::refreshToken);
}
QCoro::Task<> SecureStorage::saveTokens(QString access, QString refresh) const {
    // Both writes start before either is awaited.
    auto first = m_guard.writeSecureValue(key::accessToken, access);
    auto second = m_guard.writeSecureValue(key::refreshToken, refresh);
    co_await first;
    co_await second;
}
QCoro::Task<> SecureStorage::deleteTokens() const {
    auto first = m_guard.deleteSecureValue(key::accessToken);
    auto second = m_guard.deleteSecureValue(key::refreshToken);
    co_await first;
    co_await second;
}

QCoro::Task<std::optional<QString>> SecureStorage::readUserEmail() const {
    co_return co_await m_guard.readSecureValue(key::userEmail);
}
QCoro::Task<> SecureStorage::writeUserEmail(QString email) const {
    co_await m_guard.writeSecureValue(key::userEmail, email);
}
QCoro::Task<std::optional<QString>> SecureStorage::readKdfInfoJson() const {
    co_return co_await m_guard.readSecureValue(key::kdfInfoJson);
}
QCoro::Task<> SecureStorage::writeKdfInfoJson(QString json) const {
    co_await m_guard.writeSecureValue(key::kdfInfoJson, json);
}
QCoro::Task<std::optional<QString>> SecureStorage::readSavedPassword() const {
    co_return co_await m_guard.readSecureValue(key::savedPassword);
}
QCoro::Task<> SecureStorage::writeSavedPassword(QString password) const {
    co_await m_guard.writeSecureValue(key::savedPassword, password);
}
QCoro::Task<> SecureStorage::deleteSavedPassword() const {
    co_await m_guard.deleteSecureValue(key::savedPassword);
}
QCoro::Task<std::optional<QString>> SecureStorage::readDeviceIdentifier() const {
    co_return co_await m_guard.readSecureValue(key::deviceIdentifier);
}
QCoro::Task<> SecureStorage::writeDeviceIdentifier(QString id) const {
    co_await m_guard.writeSecureValue(key::deviceIdentifier, id);
}
QCoro::Task<std::optional<QString>> SecureStorage::readVaultProfileKey() const {
    co_return co_await m_guard.readSecureValue(key::vaultProfileKey);
}
QCoro::Task<> SecureStorage::writeVaultProfileKey(QString key) const {
    co_await m_guard.writeSecureValue(key::vaultProfileKey, key);
}
QCoro::Task<std::optional<QString>> SecureStorage::readProfilesJson() const {
    co_return co_await m_guard.readSecureValue(key::vaultProfilesJson);
}
QCoro::Task<> SecureStorage::writeVaultProfilesJson(QString json) const {
    co_await m_guard.writeSecureValue(key::vaultProfilesJson, json);
}
QCoro::Task<std::optional<QString>> SecureStorage::readActiveProfileId() const {
    co_return co_await m_guard.readSecureValue(key::activeProfileId);
}
QCoro::Task<> SecureStorage::writeActiveProfileId(std::optional<QString> id) const {
    if (id) {
        co_await m_guard.writeSecureValue(key::activeProfileId, *id);
    } else {
        co_await m_guard.deleteSecureValue(key::activeProfileId);
    }
}
QCoro::Task<std::optional<QString>> SecureStorage::readVaultMode() const {
    co_return co_await m_guard.readSecureValue(key::vaultMode);
}
QCoro::Task<> SecureStorage::writeVaultMode(QString mode) const {
    co_await m_guard.writeSecureValue(key::vaultMode, mode);
}

QCoro::Task<bool> SecureStorage::readOnboardingDone() const {
    const auto v = co_await m_guard.readSecureValue(key::onboardingDone);
    co_return v == kTrue;
}
QCoro::Task<> SecureStorage::setOnboardingDone() const {
    co_await m_guard.writeSecureValue(key::onboardingDone, kTrue);
}
QCoro::Task<bool> SecureStorage::readTrayEnabled() const {
    const auto v = co_await m_guard.readSecureValue(key::trayEnabled);
    co_return v != kFalse;
}
QCoro::Task<> SecureStorage::writeTrayEnabled(bool enabled) const {
    co_await m_guard.writeSecureValue(key::trayEnabled, enabled ? kTrue : kFalse);
}
QCoro::Task<bool> SecureStorage::readCompactView() const {
    const auto v = co_await m_guard.readSecureValue(key::compactView);
    co_return v == kTrue;
}
QCoro::Task<> SecureStorage::writeCompactView(bool compact) const {
    co_await m_guard.writeSecureValue(key::compactView, compact ? kTrue : kFalse);
}
QCoro::Task<std::optional<QString>> SecureStorage::readThemeMode() const {
    co_return co_await m_guard.readSecureValue(key::themeMode);
}
QCoro::Task<> SecureStorage::writeThemeMode(QString mode) const {
    co_await m_guard.writeSecureValue(key::themeMode, mode);
}
QCoro::Task<std::optional<QString>> SecureStorage::readPreferredLocale() const {
    co_return co_await m_guard.readSecureValue(key::preferredLocale);
}
QCoro::Task<> SecureStorage::writePreferredLocale(std::optional<QString> locale) const {
    if (locale) {
        co_await m_guard.writeSecureValue(key::preferredLocale, *locale);
    } else {
        co_await m_guard.deleteSecureValue(key::preferredLocale);
    }
}

QCoro::Task<std::optional<QString>> SecureStorage::readInternalUrl() const {
    co_return co_await m_guard.readSecureValue(key::internalUrl);
}
QCoro::Task<std::optional<QString>> SecureStorage::readExternalUrl() const {
    co_return co_await m_guard.readSecureValue(key::externalUrl);
}
QCoro::Task<> SecureStorage::writeServerUrls(QString internalUrl, QString externalUrl) const {
    auto first = m_guard.writeSecureValue(key::internalUrl, internalUrl);
    auto second = m_guard.writeSecureValue(key::externalUrl, externalUrl);
    co_await first;
    co_await second;
}
QCoro::Task<std::optional<QString>> SecureStorage::readPinnedCertSha256() const {
    co_return co_await m_guard.readSecureValue(key::pinnedCert);
}
QCoro::Task<> SecureStorage::writePinnedCertSha256(std::optional<QString> pin) const {
    if (pin && !pin->isEmpty()) {
        co_await m_guard.writeSecureValue(key::pinnedCert, *pin);
    } else {
        co_await m_guard.deleteSecureValue(key::pinnedCert);
    }
}
QCoro::Task<bool> SecureStorage::readAllowSelfSigned() const {
    const auto v = co_await m_guard.readSecureValue(key::allowSelfSigned);
    co_return v == kTrue;
}
QCoro::Task<> SecureStorage::writeAllowSelfSigned(bool allow) const {
    co_await m_guard.writeSecureValue(key::allowSelfSigned, allow ? kTrue : kFalse);
}
QCoro::Task<std::optional<int>> SecureStorage::readConnectTimeout() const {
    const auto v = co_await m_guard.readSecureValue(key::connectTimeout);
    co_return wholeNumber(v);
}

QCoro::Task<std::optional<int>> SecureStorage::readAutoLockMinutes() const {
    const auto v = co_await m_guard.readSecureValue(key::autoLockMinutes);
    if (!v) {
        co_return 5;
    }
    const auto n = wholeNumber(v);
    if (!n || *n < 1) {
        co_return std::nullopt;
    }
    co_return n;
}
QCoro::Task<> SecureStorage::writeAutoLockMinutes(std::optional<int> minutes) const {
    co_await m_guard.writeSecureValue(key::autoLockMinutes, QString::number(minutes.value_or(0)));
}

QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneSalt() const {
    co_return co_await m_guard.readSecureValue(key::standaloneSalt);
}
QCoro::Task<> SecureStorage::writeStandaloneSalt(QString salt) const {
    co_await m_guard.writeSecureValue(key::standaloneSalt, salt);
}
QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneVerifier() const {
    co_return co_await m_guard.readSecureValue(key::standaloneVerifier);
}
QCoro::Task<> SecureStorage::writeStandaloneVerifier(QString verifier) const {
    co_await m_guard.writeSecureValue(key::standaloneVerifier, verifier);
}
QCoro::Task<std::optional<QString>> SecureStorage::readDbEncryptionKey() const {
    co_return co_await m_guard.readSecureValue(key::dbEncryptionKey);
}
QCoro::Task<> SecureStorage::writeDbEncryptionKey(QString key) const {
    co_await m_guard.writeSecureValue(key::dbEncryptionKey, key);
}

QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneSaltOrFail() const {
    co_return co_await m_guard.readSecureValueOrFail(key::standaloneSalt);
}
QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneVerifierOrFail() const {
    co_return co_await m_guard.readSecureValueOrFail(key::standaloneVerifier);
}
QCoro::Task<std::optional<QString>> SecureStorage::readDbEncryptionKeyOrFail() const {
    co_return co_await m_guard.readSecureValueOrFail(key::dbEncryptionKey);
}
QCoro::Task<> SecureStorage::writeStandaloneSaltOrFail(QString salt) const {
    co_await m_guard.writeSecureValueOrFail(key::standaloneSalt, salt);
}
QCoro::Task<> SecureStorage::writeStandaloneVerifierOrFail(QString verifier) const {
    co_await m_guard.writeSecureValueOrFail(key::standaloneVerifier, verifier);
}
QCoro::Task<> SecureStorage::writeDbEncryptionKeyOrFail(QString key) const {
    co_await m_guard.writeSecureValueOrFail(key::dbEncryptionKey, key);
}

QCoro::Task<std::optional<QString>> SecureStorage::readEmailAliasProvider() const {
    co_return co_await m_guard.readSecureValue(key::emailAliasProvider);
}
QCoro::Task<> SecureStorage::writeEmailAliasProvider(QString provider) const {
    co_await m_guard.writeSecureValue(key::emailAliasProvider, provider);
}
QCoro::Task<std::optional<QString>> SecureStorage::readEmailAliasApiKey() const {
    co_return co_await m_guard.readSecureValue(key::emailAliasApiKey);
}
QCoro::Task<> SecureStorage::writeEmailAliasApiKey(QString key) const {
    co_await m_guard.writeSecureValue(key::emailAliasApiKey, key);
}
QCoro::Task<> SecureStorage::deleteEmailAliasApiKey() const {
    co_await m_guard.deleteSecureValue(key::emailAliasApiKey);
}

QCoro::Task<std::optional<QString>> SecureStorage::readAppPath(QString id) const {
    co_return co_await m_guard.readSecureValue(key::appPathPrefix + id);
}
QCoro::Task<> SecureStorage::writeAppPath(QString id, QString path) const {
    co_await m_guard.writeSecureValue(key::appPathPrefix + id, path);
}
QCoro::Task<> SecureStorage::deleteAppPath(QString id) const {
    co_await m_guard.deleteSecureValue(key::appPathPrefix + id);
}

QCoro::Task<std::shared_ptr<SecureStorage>> initSecureStorage() {
    auto keyring =
        std::make_shared<QtKeychainBackend>(QStringLiteral("Kelvory"), QStringLiteral("secure_store_key"));
    auto store = std::make_shared<EncryptedFileSecretStore>(keyring, app_paths::appDataDir() +
                                                                         QStringLiteral("/secure_store.bin"));
    co_return std::make_shared<SecureStorage>(store);
}

const Provider<SecureStorage> SecureStorageProvider{
    "SecureStorageProvider", [](ProviderContainer&) -> std::shared_ptr<SecureStorage> {
        throw AppError(QStringLiteral("not_initialised"),
                       QStringLiteral("Call initSecureStorage() before runApp()"));
    }};

} // namespace kelvory
