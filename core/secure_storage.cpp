#include "core/secure_storage.h"

#include "platform/app_error.h"
#include "platform/app_paths.h"
#include "platform/encrypted_file_secret_store.h"
#include "platform/keyring.h"
#include "platform/log.h"

#include <stdexcept>
#include <type_traits>

namespace kelvory {

namespace {
const QString kStorageTag = QStringLiteral("SecureStorage");

QString storeFailureText(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        return app->message().isEmpty() ? app->toString()
                                        : app->toString() + QStringLiteral(": ") + app->message();
    }
    return QString::fromUtf8(e.what());
}

// A failed write or delete as its caller sees it: a full disk or a read-only place keeps its own
// code, so the screen can say what to do; any other failure is "secure_store_write_failed".
AppError writeFailure(const QString& what, const std::exception& e) {
    const QString text = storeFailureText(e);
    logLine(kStorageTag, what + QStringLiteral(" failed: ") + text);
    const auto* app = dynamic_cast<const AppError*>(&e);
    if (app != nullptr && (app->code() == kDiskFullFailure || app->code() == kReadOnlyPlaceFailure)) {
        return AppError(app->code(), text);
    }
    return AppError(QStringLiteral("secure_store_write_failed"), text);
}

using StoredText = std::optional<QString>;

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// One row of the key table: the key and how its stored text reads and is written. A value
// that encodes to nothing deletes the key.
template <typename T> struct Setting {
    QString key;
    T (*decode)(const StoredText& stored);
    StoredText (*encode)(const T& value);
};

StoredText asStored(const StoredText& text) {
    return text;
}
StoredText unlessEmpty(const StoredText& text) {
    return text && !text->isEmpty() ? text : std::nullopt;
}
bool isTrue(const StoredText& text) {
    return text == kTrue;
}
bool isNotFalse(const StoredText& text) {
    return text != kFalse;
}
StoredText flagText(const bool& on) {
    return on ? kTrue : kFalse;
}
std::optional<int> wholeNumber(const StoredText& text) {
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const int n = text->toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}
StoredText numberText(const std::optional<int>& n) {
    return n ? StoredText(QString::number(*n)) : std::nullopt;
}
std::optional<int> autoLockMinutesOf(const StoredText& text) {
    if (!text) {
        return 5;
    }
    const auto n = wholeNumber(text);
    return n && *n >= 1 ? n : std::nullopt;
}
StoredText autoLockMinutesText(const std::optional<int>& minutes) {
    return QString::number(minutes.value_or(0));
}

Setting<StoredText> plain(const QString& key) {
    return {key, asStored, asStored};
}
Setting<bool> flag(const QString& key, bool (*decode)(const StoredText&)) {
    return {key, decode, flagText};
}

// The key table.
namespace setting {
const auto accessToken = plain(QStringLiteral("access_token"));
const auto refreshToken = plain(QStringLiteral("refresh_token"));
const auto userEmail = plain(QStringLiteral("user_email"));
const auto kdfInfoJson = plain(QStringLiteral("kdf_info_json"));
const auto savedPassword = plain(QStringLiteral("saved_password"));
const auto deviceIdentifier = plain(QStringLiteral("device_identifier"));
const auto vaultProfileKey = plain(QStringLiteral("vault_profile_key"));
const auto vaultProfilesJson = plain(QStringLiteral("vault_profiles_json"));
const auto activeProfileId = plain(QStringLiteral("vault_active_profile_id"));
const auto vaultMode = plain(QStringLiteral("vault_mode"));
const auto onboardingDone = flag(QStringLiteral("onboarding_done"), isTrue);
const auto trayEnabled = flag(QStringLiteral("tray_enabled"), isNotFalse);
const auto compactView = flag(QStringLiteral("compact_view"), isTrue);
const auto themeMode = plain(QStringLiteral("theme_mode"));
const auto preferredLocale = plain(QStringLiteral("preferred_locale"));
const auto internalUrl = plain(QStringLiteral("server_internal_url"));
const auto externalUrl = plain(QStringLiteral("server_external_url"));
const Setting<StoredText> pinnedCert{QStringLiteral("server_pinned_cert_sha256"), asStored, unlessEmpty};
const auto allowSelfSigned = flag(QStringLiteral("server_allow_self_signed"), isTrue);
const Setting<std::optional<int>> connectTimeout{QStringLiteral("server_connect_timeout"), wholeNumber,
                                                 numberText};
const Setting<std::optional<int>> autoLockMinutes{QStringLiteral("auto_lock_minutes"), autoLockMinutesOf,
                                                  autoLockMinutesText};
const auto standaloneSalt = plain(QStringLiteral("standalone_salt"));
const auto standaloneVerifier = plain(QStringLiteral("standalone_verifier"));
const auto dbEncryptionKey = plain(QStringLiteral("db_encryption_key"));
const auto emailAliasProvider = plain(QStringLiteral("email_alias_provider"));
const auto emailAliasApiKey = plain(QStringLiteral("email_alias_api_key"));
Setting<StoredText> appPath(const QString& id) {
    return plain(QStringLiteral("app_path_") + id);
}
} // namespace setting

// The one read and the one write behind every accessor.
template <typename T> QCoro::Task<T> get(const SecureStorageGuard& guard, Setting<T> s) {
    co_return s.decode(co_await guard.readSecureValue(s.key));
}

template <typename T>
QCoro::Task<> put(const SecureStorageGuard& guard, Setting<T> s, std::type_identity_t<T> value) {
    if (const StoredText stored = s.encode(value)) {
        co_await guard.writeSecureValue(s.key, *stored);
    } else {
        co_await guard.deleteSecureValue(s.key);
    }
}

QCoro::Task<> clear(const SecureStorageGuard& guard, const Setting<StoredText>& s) {
    return guard.deleteSecureValue(s.key);
}
} // namespace

// ---- guard ----

QCoro::Task<std::optional<QString>> SecureStorageGuard::readSecureValue(QString key) const {
    try {
        const SecretRead r = co_await m_store->read(key);
        if (r.isFailed()) {
            logLine(kStorageTag, QStringLiteral("read(") + key + QStringLiteral(") failed: ") + r.error);
            co_return std::nullopt;
        }
        co_return r.isFound() ? std::optional<QString>(r.value) : std::nullopt;
    } catch (const std::exception& e) {
        logLine(kStorageTag,
                QStringLiteral("read(") + key + QStringLiteral(") failed: ") + storeFailureText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> SecureStorageGuard::readSecureValueOrFail(QString key) const {
    SecretRead r;
    try {
        r = co_await m_store->read(key);
    } catch (const std::exception& e) {
        r = SecretRead::failed(storeFailureText(e));
    }
    if (r.isFailed()) {
        logLine(kStorageTag, QStringLiteral("read(") + key + QStringLiteral(") failed: ") + r.error);
        throw AppError(QStringLiteral("secure_store_read_failed"), r.error);
    }
    co_return r.isFound() ? std::optional<QString>(r.value) : std::nullopt;
}

QCoro::Task<> SecureStorageGuard::writeSecureValue(QString key, QString value) const {
    try {
        co_await m_store->write(key, value);
    } catch (const std::exception& e) {
        throw writeFailure(QStringLiteral("write(") + key + QStringLiteral(")"), e);
    }
}

QCoro::Task<> SecureStorageGuard::writeSecureValueOrFail(QString key, QString value) const {
    return writeSecureValue(std::move(key), std::move(value));
}

QCoro::Task<> SecureStorageGuard::deleteSecureValue(QString key) const {
    try {
        co_await m_store->remove(key);
    } catch (const std::exception& e) {
        throw writeFailure(QStringLiteral("delete(") + key + QStringLiteral(")"), e);
    }
}

QCoro::Task<> SecureStorageGuard::deleteAllSecureValues() const {
    try {
        co_await m_store->removeAll();
    } catch (const std::exception& e) {
        logLine(kStorageTag, QStringLiteral("deleteAll() failed: ") + storeFailureText(e));
    }
}

// ---- accessors ----

QCoro::Task<SecureStoreStatus> SecureStorage::checkAvailability() const {
    try {
        co_await m_guard.store().probe();
        SecureStoreStatus status;
        status.restoredFromCopy = m_guard.store().restoredFromPreviousCopy();
        co_return status;
    } catch (const AppError& e) {
        co_return SecureStoreStatus{false, e.code(), e.message()};
    } catch (const std::exception& e) {
        co_return SecureStoreStatus{false, QStringLiteral("secure_store_unavailable"),
                                    QString::fromUtf8(e.what())};
    }
}

QCoro::Task<std::optional<QString>> SecureStorage::readAccessToken() const {
    return get(m_guard, setting::accessToken);
}
QCoro::Task<std::optional<QString>> SecureStorage::readRefreshToken() const {
    return get(m_guard, setting::refreshToken);
}
QCoro::Task<> SecureStorage::saveTokens(QString access, QString refresh) const {
    // Both writes start before either is awaited.
    auto first = put(m_guard, setting::accessToken, access);
    auto second = put(m_guard, setting::refreshToken, refresh);
    co_await first;
    co_await second;
}
QCoro::Task<> SecureStorage::deleteTokens() const {
    // A sign-out ends whatever the disk says: a failed delete is logged by the guard and the
    // session still ends in memory, where its callers end it.
    auto first = clear(m_guard, setting::accessToken);
    auto second = clear(m_guard, setting::refreshToken);
    for (QCoro::Task<>* deletion : {&first, &second}) {
        try {
            co_await std::move(*deletion);
        } catch (const AppError&) {
            // logged by the guard
        }
    }
}

QCoro::Task<std::optional<QString>> SecureStorage::readUserEmail() const {
    return get(m_guard, setting::userEmail);
}
QCoro::Task<> SecureStorage::writeUserEmail(QString email) const {
    return put(m_guard, setting::userEmail, email);
}
QCoro::Task<std::optional<QString>> SecureStorage::readKdfInfoJson() const {
    return get(m_guard, setting::kdfInfoJson);
}
QCoro::Task<> SecureStorage::writeKdfInfoJson(QString json) const {
    return put(m_guard, setting::kdfInfoJson, json);
}
QCoro::Task<std::optional<QString>> SecureStorage::readSavedPassword() const {
    return get(m_guard, setting::savedPassword);
}
QCoro::Task<> SecureStorage::writeSavedPassword(QString password) const {
    return put(m_guard, setting::savedPassword, password);
}
QCoro::Task<> SecureStorage::deleteSavedPassword() const {
    return clear(m_guard, setting::savedPassword);
}
QCoro::Task<std::optional<QString>> SecureStorage::readDeviceIdentifier() const {
    return get(m_guard, setting::deviceIdentifier);
}
QCoro::Task<> SecureStorage::writeDeviceIdentifier(QString id) const {
    return put(m_guard, setting::deviceIdentifier, id);
}
QCoro::Task<std::optional<QString>> SecureStorage::readVaultProfileKey() const {
    return get(m_guard, setting::vaultProfileKey);
}
QCoro::Task<> SecureStorage::writeVaultProfileKey(QString key) const {
    return put(m_guard, setting::vaultProfileKey, key);
}
QCoro::Task<std::optional<QString>> SecureStorage::readProfilesJson() const {
    return get(m_guard, setting::vaultProfilesJson);
}
QCoro::Task<> SecureStorage::writeVaultProfilesJson(QString json) const {
    return put(m_guard, setting::vaultProfilesJson, json);
}
QCoro::Task<std::optional<QString>> SecureStorage::readActiveProfileId() const {
    return get(m_guard, setting::activeProfileId);
}
QCoro::Task<> SecureStorage::writeActiveProfileId(std::optional<QString> id) const {
    return put(m_guard, setting::activeProfileId, id);
}
QCoro::Task<std::optional<QString>> SecureStorage::readVaultMode() const {
    return get(m_guard, setting::vaultMode);
}
QCoro::Task<> SecureStorage::writeVaultMode(QString mode) const {
    return put(m_guard, setting::vaultMode, mode);
}

QCoro::Task<bool> SecureStorage::readOnboardingDone() const {
    return get(m_guard, setting::onboardingDone);
}
QCoro::Task<> SecureStorage::setOnboardingDone() const {
    return put(m_guard, setting::onboardingDone, true);
}
QCoro::Task<bool> SecureStorage::readTrayEnabled() const {
    return get(m_guard, setting::trayEnabled);
}
QCoro::Task<> SecureStorage::writeTrayEnabled(bool enabled) const {
    return put(m_guard, setting::trayEnabled, enabled);
}
QCoro::Task<bool> SecureStorage::readCompactView() const {
    return get(m_guard, setting::compactView);
}
QCoro::Task<> SecureStorage::writeCompactView(bool compact) const {
    return put(m_guard, setting::compactView, compact);
}
QCoro::Task<std::optional<QString>> SecureStorage::readThemeMode() const {
    return get(m_guard, setting::themeMode);
}
QCoro::Task<> SecureStorage::writeThemeMode(QString mode) const {
    return put(m_guard, setting::themeMode, mode);
}
QCoro::Task<std::optional<QString>> SecureStorage::readPreferredLocale() const {
    return get(m_guard, setting::preferredLocale);
}
QCoro::Task<> SecureStorage::writePreferredLocale(std::optional<QString> locale) const {
    return put(m_guard, setting::preferredLocale, locale);
}

QCoro::Task<std::optional<QString>> SecureStorage::readInternalUrl() const {
    return get(m_guard, setting::internalUrl);
}
QCoro::Task<std::optional<QString>> SecureStorage::readExternalUrl() const {
    return get(m_guard, setting::externalUrl);
}
QCoro::Task<> SecureStorage::writeServerUrls(QString internalUrl, QString externalUrl) const {
    auto first = put(m_guard, setting::internalUrl, internalUrl);
    auto second = put(m_guard, setting::externalUrl, externalUrl);
    co_await first;
    co_await second;
}
QCoro::Task<std::optional<QString>> SecureStorage::readPinnedCertSha256() const {
    return get(m_guard, setting::pinnedCert);
}
QCoro::Task<> SecureStorage::writePinnedCertSha256(std::optional<QString> pin) const {
    return put(m_guard, setting::pinnedCert, pin);
}
QCoro::Task<bool> SecureStorage::readAllowSelfSigned() const {
    return get(m_guard, setting::allowSelfSigned);
}
QCoro::Task<> SecureStorage::writeAllowSelfSigned(bool allow) const {
    return put(m_guard, setting::allowSelfSigned, allow);
}
QCoro::Task<std::optional<int>> SecureStorage::readConnectTimeout() const {
    return get(m_guard, setting::connectTimeout);
}

QCoro::Task<std::optional<int>> SecureStorage::readAutoLockMinutes() const {
    return get(m_guard, setting::autoLockMinutes);
}
QCoro::Task<> SecureStorage::writeAutoLockMinutes(std::optional<int> minutes) const {
    return put(m_guard, setting::autoLockMinutes, minutes);
}

QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneSalt() const {
    return get(m_guard, setting::standaloneSalt);
}
QCoro::Task<> SecureStorage::writeStandaloneSalt(QString salt) const {
    return put(m_guard, setting::standaloneSalt, salt);
}
QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneVerifier() const {
    return get(m_guard, setting::standaloneVerifier);
}
QCoro::Task<> SecureStorage::writeStandaloneVerifier(QString verifier) const {
    return put(m_guard, setting::standaloneVerifier, verifier);
}
QCoro::Task<std::optional<QString>> SecureStorage::readDbEncryptionKey() const {
    return get(m_guard, setting::dbEncryptionKey);
}
QCoro::Task<> SecureStorage::writeDbEncryptionKey(QString key) const {
    return put(m_guard, setting::dbEncryptionKey, key);
}

QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneSaltOrFail() const {
    return m_guard.readSecureValueOrFail(setting::standaloneSalt.key);
}
QCoro::Task<std::optional<QString>> SecureStorage::readStandaloneVerifierOrFail() const {
    return m_guard.readSecureValueOrFail(setting::standaloneVerifier.key);
}
QCoro::Task<std::optional<QString>> SecureStorage::readDbEncryptionKeyOrFail() const {
    return m_guard.readSecureValueOrFail(setting::dbEncryptionKey.key);
}
QCoro::Task<> SecureStorage::writeStandaloneSaltOrFail(QString salt) const {
    return m_guard.writeSecureValueOrFail(setting::standaloneSalt.key, salt);
}
QCoro::Task<> SecureStorage::writeStandaloneVerifierOrFail(QString verifier) const {
    return m_guard.writeSecureValueOrFail(setting::standaloneVerifier.key, verifier);
}
QCoro::Task<> SecureStorage::writeDbEncryptionKeyOrFail(QString key) const {
    return m_guard.writeSecureValueOrFail(setting::dbEncryptionKey.key, key);
}

QCoro::Task<std::optional<QString>> SecureStorage::readEmailAliasProvider() const {
    return get(m_guard, setting::emailAliasProvider);
}
QCoro::Task<> SecureStorage::writeEmailAliasProvider(QString provider) const {
    return put(m_guard, setting::emailAliasProvider, provider);
}
QCoro::Task<std::optional<QString>> SecureStorage::readEmailAliasApiKey() const {
    return get(m_guard, setting::emailAliasApiKey);
}
QCoro::Task<> SecureStorage::writeEmailAliasApiKey(QString key) const {
    return put(m_guard, setting::emailAliasApiKey, key);
}
QCoro::Task<> SecureStorage::deleteEmailAliasApiKey() const {
    return clear(m_guard, setting::emailAliasApiKey);
}

QCoro::Task<std::optional<QString>> SecureStorage::readAppPath(QString id) const {
    return get(m_guard, setting::appPath(id));
}
QCoro::Task<> SecureStorage::writeAppPath(QString id, QString path) const {
    return put(m_guard, setting::appPath(id), path);
}
QCoro::Task<> SecureStorage::deleteAppPath(QString id) const {
    return clear(m_guard, setting::appPath(id));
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
