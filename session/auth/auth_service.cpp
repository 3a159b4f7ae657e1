/*
 * Signs in at the identity endpoints of the configured server and unlocks the key store offline
 * from what an earlier sign-in stored. prelogin fetches the key-derivation settings that
 * passwordLogin needs to derive the master key, send the password grant and store the answer. When
 * the server asks for a second step, passwordLogin throws an exception carrying the values that
 * twoFactorLogin sends again with the code. twoFactorLogin stores the answer only; the
 * key-derivation data and the master key are left to writeKdfInfo and installLoginKeys. The
 * offline methods read those stored values back and derive the same key from them.
 */
#include "session/auth/auth_service.h"

#include "core/crypto.h"
#include "core/key_derivation.h"
#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/http_client.h"
#include "platform/secure_bytes.h"
#include "session/auth/device_wiped_exception.h"
#include "session/auth/endpoint_not_found_exception.h"
#include "session/auth/invalid_credentials_exception.h"
#include "session/auth/server_unreachable_exception.h"
#include "session/auth/two_factor_required_exception.h"
#include "session/server/http_clients.h"

#include <stdexcept>

namespace kelvory {

namespace {

const QString kTokenPath = QStringLiteral("/identity/connect/token");

// Callers test this before looking at the status. A failure of unknown kind counts as unreachable
// too, so it never gets as far as the status checks.
bool isUnreachable(HttpErrorKind kind) {
    return kind == HttpErrorKind::connectionError || kind == HttpErrorKind::connectionTimeout ||
           kind == HttpErrorKind::unknown;
}

// The body of a refused token request as a JSON object, or nothing when it is empty. Any
// other body is a "bad_response", which the session reports as a generic failure.
std::optional<nlohmann::json> errorBodyObject(const HttpError& e) {
    // The response is dereferenced unchecked: passwordLogin calls this only after it has seen
    // status 400 or 401, so an answer exists.
    const QByteArray& body = e.response()->body;
    if (body.trimmed().isEmpty()) {
        return std::nullopt;
    }
    nlohmann::json j;
    try {
        j = parseBoundedJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const AppError&) {
        throw AppError(QStringLiteral("bad_response"), QStringLiteral("the error answer is not JSON"));
    }
    // A literal null is treated like an empty body, which passwordLogin turns into
    // InvalidCredentialsException.
    if (j.is_null()) {
        return std::nullopt;
    }
    if (!j.is_object()) {
        throw AppError(QStringLiteral("bad_response"),
                       QStringLiteral("the error answer is not a JSON object"));
    }
    return j;
}

// Maps the server's ids to known providers in the order given. An integer id that
// twoFactorProviderById does not know is skipped, so one new method does not block the others,
// while a non-integer entry rejects the whole list.
std::vector<TwoFactorProvider> offeredProviders(const nlohmann::json& list) {
    if (!list.is_array()) {
        throw AppError(QStringLiteral("bad_response"), QStringLiteral("TwoFactorProviders is not a list"));
    }
    std::vector<TwoFactorProvider> providers;
    for (const auto& item : list) {
        if (!item.is_number_integer()) {
            throw AppError(QStringLiteral("bad_response"),
                           QStringLiteral("TwoFactorProviders holds a value that is not an integer"));
        }
        if (auto p = twoFactorProviderById(item.get<int>())) {
            providers.push_back(*p);
        }
    }
    // Reached for an empty list and for one holding only unknown ids. The second step then still
    // has one method to offer.
    if (providers.empty()) {
        providers.push_back(TwoFactorProvider::authenticator);
    }
    return providers;
}

// One reading of the server settings for a whole call. The base address and the client are both
// built from it, so a change of settings during a wait cannot mix two servers. The QPointer turns
// null by itself when the notifier is destroyed.
struct ServerContext {
    std::optional<ServerConfig> config;
    QPointer<ServerConfigNotifier> notifier;
};

ServerContext serverContext(const std::shared_ptr<ServerConfigNotifier>& notifier) {
    return {notifier->value(), notifier.get()};
}

// The "password" field carries the hash, not the password. The e-mail is sent as given, so callers
// must pass it normalized. twoFactorLogin appends its three fields to this form.
FormBody passwordGrant(const QString& email, const QString& hash, const QString& deviceId) {
    return {{QStringLiteral("grant_type"), QStringLiteral("password")},
            {QStringLiteral("username"), email},
            {QStringLiteral("password"), hash},
            {QStringLiteral("scope"), QStringLiteral("api offline_access")},
            {QStringLiteral("client_id"), QStringLiteral("mobile")},
            {QStringLiteral("deviceType"), QStringLiteral("8")},
            {QStringLiteral("deviceIdentifier"), deviceId},
            {QStringLiteral("deviceName"), deviceName()}};
}

} // namespace

QString normalizeEmail(const QString& email) {
    return email.trimmed().toLower();
}

AuthService::AuthService(std::shared_ptr<ServerConfigNotifier> server, std::shared_ptr<Crypto> crypto,
                         std::shared_ptr<const SessionSecrets> storage)
    : m_server(std::move(server)), m_crypto(std::move(crypto)), m_storage(std::move(storage)) {}

// Tries the second path only when the first answers 404. A 404 from both ends in
// EndpointNotFoundException with the second address, whereas a 500 from the first is rethrown at
// once.
QCoro::Task<PreloginResponse> AuthService::prelogin(QString email) {
    const ServerContext server = serverContext(m_server);
    const QString base = identityBaseUrl(server.config);
    auto client = createIdentityClient(base, server.config, server.notifier);
    const nlohmann::json body = {{"email", normalizeEmail(email).toStdString()}};
    const QString paths[] = {QStringLiteral("/identity/accounts/prelogin"),
                             QStringLiteral("/api/accounts/prelogin")};
    for (int i = 0; i < 2; ++i) {
        // Keeps a copy of the caught error for the sorting after the handler. Exceptions of other
        // types, such as a parse error, pass straight to the caller.
        std::optional<HttpError> failure;
        try {
            const HttpResponse response = co_await client->postJson(paths[i], body);
            const nlohmann::json j = co_await decodeJsonBody(response.body);
            co_return preloginResponseFromJson(j);
        } catch (const HttpError& e) {
            failure = e;
        }
        if (isUnreachable(failure->kind())) {
            throw ServerUnreachableException();
        }
        if (failure->status() == 404) {
            if (i == 0) {
                continue;
            }
            throw EndpointNotFoundException(base + paths[1]);
        }
        throw *failure;
    }
    throw EndpointNotFoundException(base + paths[1]);
}

QCoro::Task<QString> AuthService::getOrCreateDeviceIdentifier() {
    if (auto stored = co_await m_storage->readDeviceIdentifier()) {
        co_return *stored;
    }
    const QString created = newDeviceIdentifier();
    // Written before it is returned: if the write throws, no identifier reaches the server that
    // the next sign-in could not repeat.
    co_await m_storage->writeDeviceIdentifier(created);
    co_return created;
}

QCoro::Task<> AuthService::writeKdfInfo(PreloginResponse prelogin) {
    co_await m_storage->writeKdfInfoJson(QString::fromStdString(preloginResponseToJson(prelogin).dump()));
}

// QCoro tasks start when they are called, so the writes are under way together before the first is
// awaited. Both parameters are references and must outlive the returned task. An answer without a
// key writes none, and this method leaves an earlier stored key alone.
QCoro::Task<> AuthService::storeLogin(const LoginResponse& login, const QString& email) {
    auto tokens = m_storage->saveTokens(login.accessToken, login.refreshToken);
    auto mail = m_storage->writeUserEmail(email);
    std::optional<QCoro::Task<>> key;
    if (login.vaultKey) {
        key.emplace(m_storage->writeVaultProfileKey(*login.vaultKey));
    }
    co_await std::move(tokens);
    co_await std::move(mail);
    if (key) {
        co_await std::move(*key);
    }
}

// setMasterKey runs only when the answer had no key or unwrapping it threw. That first failure is
// not reported to the caller; one from setMasterKey is.
void AuthService::installLoginKeys(const SecureBytes& masterKey, const std::optional<QString>& vaultKey) {
    auto crypto = m_crypto;
    if (vaultKey) {
        try {
            crypto->unlockWithMasterKey(masterKey, *vaultKey);
            return;
        } catch (const std::exception&) {
            // the server accepted the password: its sync reply decides about the key
        }
    }
    crypto->setMasterKey(masterKey);
}

QCoro::Task<LoginResponse> AuthService::passwordLogin(QString email, QString masterPassword,
                                                      PreloginResponse prelogin) {
    const QString normalized = normalizeEmail(email);
    SecureBytes password = SecureBytes::fromString(masterPassword.toStdString());
    // The derivation gets its own copy because the password is needed once more for the hash after
    // this wait.
    SecureBytes derived = co_await deriveMasterKey(normalized.toUtf8(), prelogin, password.clone());
    // Shared, since TwoFactorRequiredException takes the key along after this coroutine has ended.
    const auto masterKey = std::make_shared<SecureBytes>(std::move(derived));
    const QString hash = hashMasterPassword(*masterKey, crypto::view(password));
    // Both uses are over, so the buffer is emptied before the waits for storage and network.
    password.clear();

    const QString deviceId = co_await getOrCreateDeviceIdentifier();
    const ServerContext server = serverContext(m_server);
    const QString base = identityBaseUrl(server.config);
    auto client = createIdentityClient(base, server.config, server.notifier);

    std::optional<HttpError> failure;
    try {
        const HttpResponse response =
            co_await client->postForm(kTokenPath, passwordGrant(normalized, hash, deviceId));
        const LoginResponse login = LoginResponse::fromJson(co_await decodeJsonBody(response.body));
        auto stored = storeLogin(login, normalized);
        auto kdf = writeKdfInfo(prelogin);
        // Both writes must finish before the keys are installed. If one throws, the key store has
        // not been touched, though some of the values may already be stored.
        co_await std::move(stored);
        co_await std::move(kdf);
        installLoginKeys(*masterKey, login.vaultKey);
        co_return login;
    } catch (const HttpError& e) {
        failure = e;
    }
    if (isUnreachable(failure->kind())) {
        throw ServerUnreachableException();
    }
    const auto status = failure->status();
    if (status == 400 || status == 401) {
        const auto body = errorBodyObject(*failure);
        // A missing "error" yields null and a non-string one simply compares unequal, so neither
        // throws. This check comes first and wins even when providers are listed as well.
        if (body && body->value("error", nlohmann::json()) == "device_wiped") {
            throw DeviceWipedException();
        }
        // Only the presence of the field counts here. An empty list goes on to the second step
        // with the authenticator, while a null value makes offeredProviders throw "bad_response".
        if (!body || !body->contains("TwoFactorProviders")) {
            throw InvalidCredentialsException();
        }
        throw TwoFactorRequiredException(offeredProviders((*body)["TwoFactorProviders"]), normalized, hash,
                                         deviceId, masterKey);
    }
    if (status == 404) {
        throw EndpointNotFoundException(failure->request().urlText());
    }
    throw *failure;
}

// Expects the e-mail, hash and device identifier from TwoFactorRequiredException unchanged:
// nothing is normalized here, and the e-mail stored is the one later used for the offline
// derivation.
QCoro::Task<LoginResponse> AuthService::twoFactorLogin(QString code, QString deviceIdentifier, QString email,
                                                       QString passwordHash, TwoFactorProvider provider,
                                                       bool remember) {
    const ServerContext server = serverContext(m_server);
    const QString base = identityBaseUrl(server.config);
    auto client = createIdentityClient(base, server.config, server.notifier);
    FormBody form = passwordGrant(email, passwordHash, deviceIdentifier);
    form.push_back({QStringLiteral("twoFactorToken"), code});
    form.push_back({QStringLiteral("twoFactorProvider"), QString::number(twoFactorProviderId(provider))});
    form.push_back(
        {QStringLiteral("twoFactorRemember"), remember ? QStringLiteral("1") : QStringLiteral("0")});

    std::optional<HttpError> failure;
    try {
        const HttpResponse response = co_await client->postForm(kTokenPath, std::move(form));
        const LoginResponse login = LoginResponse::fromJson(co_await decodeJsonBody(response.body));
        co_await storeLogin(login, email);
        co_return login;
    } catch (const HttpError& e) {
        failure = e;
    }
    if (isUnreachable(failure->kind())) {
        throw ServerUnreachableException();
    }
    // The body is not read, so every 400 or 401 at this step gives the same exception. A 404 is
    // rethrown as the plain HttpError, unlike in passwordLogin.
    if (failure->status() == 400 || failure->status() == 401) {
        throw InvalidCredentialsException();
    }
    throw *failure;
}

namespace {
// protectedKey is the vault key from the login answer, still wrapped; the key derived from the
// e-mail and the prelogin settings opens it.
struct StoredUnlockData {
    PreloginResponse prelogin;
    QString protectedKey;
    QString email;
};

// The three stored values of the offline unlock, or nothing when one is missing. Throws
// for a malformed "kdf_info_json".
QCoro::Task<std::optional<StoredUnlockData>> readUnlockData(const SessionSecrets& storage) {
    const auto kdf = co_await storage.readKdfInfoJson();
    const auto key = co_await storage.readVaultProfileKey();
    const auto email = co_await storage.readUserEmail();
    if (!kdf || !key || !email) {
        co_return std::nullopt;
    }
    const auto j = parseBoundedJson(kdf->toStdString());
    if (!j.is_object()) {
        throw AppError(QStringLiteral("bad_stored_data"), QStringLiteral("kdf_info_json is not an object"));
    }
    co_return StoredUnlockData{preloginResponseFromJson(j), *key, *email};
}
} // namespace

// Failures come back as an UnlockResult rather than as exceptions: missing data, a wrong password
// and, through the outer handler, storage or parse errors.
QCoro::Task<UnlockResult> AuthService::unlockWithMasterPassword(QString masterPassword,
                                                                std::function<bool()> stillWanted) {
    // Without a callback this is always false, so the unlock runs to its end.
    const auto overtaken = [&stillWanted] { return stillWanted && !stillWanted(); };
    const auto locked = [] { return UnlockResult::failed(QStringLiteral("vault_locked")); };
    try {
        const auto data = co_await readUnlockData(*m_storage);
        if (overtaken()) {
            co_return locked();
        }
        if (!data) {
            co_return UnlockResult::failed(QStringLiteral("no_unlock_data"));
        }
        SecureBytes masterKey = co_await deriveMasterKey(
            data->email.toUtf8(), data->prelogin, SecureBytes::fromString(masterPassword.toStdString()));
        // No wait lies between this check and the unlock below, so nothing else on this thread can
        // lock the vault in between.
        if (overtaken()) {
            co_return locked(); // the key goes unused; SecureBytes wipes it
        }
        try {
            // Tried before anything is installed: a wrong password leaves the store as it was.
            m_crypto->unlockWithMasterKey(masterKey, data->protectedKey);
        } catch (const AppError& e) {
            co_return UnlockResult::failed(QStringLiteral("wrong_password"), e.code());
        }
        co_return UnlockResult{};
    } catch (...) {
        co_return UnlockResult{currentFailure()};
    }
}

// Missing stored data and errors give the same false as a wrong password, so a caller cannot tell
// them apart.
QCoro::Task<bool> AuthService::verifyServerMasterPassword(QString password) {
    try {
        const auto data = co_await readUnlockData(*m_storage);
        if (!data) {
            co_return false;
        }
        SecureBytes candidate = co_await deriveMasterKey(data->email.toUtf8(), data->prelogin,
                                                         SecureBytes::fromString(password.toStdString()));
        co_return m_crypto->canDecryptUserKey(candidate, data->protectedKey);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<> AuthService::deleteTokens() {
    co_await m_storage->deleteTokens();
}

const Provider<AuthService> AuthServiceProvider{"AuthServiceProvider", [](ProviderContainer& c) {
                                                    return std::make_shared<AuthService>(
                                                        c.read(ServerConfigProvider), c.read(CryptoProvider),
                                                        c.read(SecureStorageProvider));
                                                }};

} // namespace kelvory
