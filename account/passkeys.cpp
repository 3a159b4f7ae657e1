/*
 * Fetches the account's passkeys and probes whether the server has their endpoint, both on the
 * same path. Each notifier starts its coroutine on construction, and that run stores a settled
 * state before it emits changed(). The list travels from the notifier through the repository to
 * the API, which adds the bearer token, checks the shape of the reply and converts each element. A
 * malformed element throws, so the notifier ends with a failure and not with a partial list.
 */
#include "account/passkeys.h"
#include "account/passkeys_availability.h"

#include "account/account_requests.h"

#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/json_reader.h"
#include "platform/run_for.h"
#include "session/server/http_clients.h"

namespace kelvory {

namespace {

const QString kCredentialsPath = QStringLiteral("/api/webauthn/credentials");
constexpr JsonReader kPasskeyRead("passkey_reply_invalid");

// Carries the same code that kPasskeyRead is built with, so a caller sees one kind of error
// whichever check rejected the reply.
[[noreturn]] void invalid(const char* what) {
    throw AppError(QStringLiteral("passkey_reply_invalid"), QString::fromLatin1(what));
}

// A missing text and a text that is no date end alike: both leave parsed empty, and the error
// names the key. No substitute date is made up.
DateTime requiredDate(const nlohmann::json& o, const char* key) {
    const std::optional<QString> text = kPasskeyRead.optText(o, key);
    const std::optional<DateTime> parsed = text ? DateTime::parseIso8601(*text) : std::nullopt;
    if (!parsed) {
        invalid(key);
    }
    return *parsed;
}

// Only id and createdAt are mandatory. A record with just these two gets the name "Passkey", no
// lastUsedAt and a backupState of false.
PasskeyCredential readCredential(const nlohmann::json& element) {
    const nlohmann::json& o = kPasskeyRead.object(element, "credentials");
    PasskeyCredential c;
    const std::optional<QString> id = kPasskeyRead.optText(o, "id");
    if (!id) {
        invalid("id");
    }
    c.id = *id;
    c.name = kPasskeyRead.optText(o, "name").value_or(QStringLiteral("Passkey"));
    c.createdAt = requiredDate(o, "createdAt");
    // Absence is accepted here, but a text that does not parse fails the record, so a damaged date
    // cannot pass for "never used".
    if (const std::optional<QString> used = kPasskeyRead.optText(o, "lastUsedAt")) {
        const std::optional<DateTime> parsed = DateTime::parseIso8601(*used);
        if (!parsed) {
            invalid("lastUsedAt");
        }
        c.lastUsedAt = parsed;
    }
    c.backupState = kPasskeyRead.optBool(o, "backupState").value_or(false);
    kPasskeyRead.optBool(o, "backupEligible"); // read for their types only
    kPasskeyRead.optBool(o, "userVerified");
    return c;
}

} // namespace

PasskeysAvailability::PasskeysAvailability(std::shared_ptr<ApiClientHolder> api) : m_api(std::move(api)) {
    runFor(this, run(), QStringLiteral("PasskeysAvailability"));
}

QCoro::Task<bool> PasskeysAvailability::probe(std::shared_ptr<HttpClient> client) {
    try {
        co_await client->send(accountRequest(QStringLiteral("GET"), kCredentialsPath, {}));
    } catch (const HttpError& e) {
        // A 401 gives true, a 404 false, and an HttpError without a status false as well.
        // Exceptions of other types are not caught here and become the failure in run().
        const std::optional<int> status = e.status();
        co_return status&&* status != 404;
    }
    co_return true;
}

QCoro::Task<> PasskeysAvailability::run() {
    const Steps step(this);
    std::optional<bool> offered;
    std::optional<Failure> failure;
    try {
        offered = co_await step(probe(m_api->client()));
    } catch (const ContextGone&) {
        // Caught ahead of the catch-all, which would otherwise turn it into a failure and go on to
        // write m_state and emit the signal.
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    m_state = {false, offered, failure};
    emit changed();
}

const Provider<PasskeysAvailability> passkeysAvailableProvider{
    "passkeysAvailableProvider",
    [](ProviderContainer& c) { return std::make_shared<PasskeysAvailability>(c.read(ApiClientProvider)); }};

PasskeyApi::PasskeyApi(std::shared_ptr<ApiClientHolder> api, std::shared_ptr<const SessionSecrets> storage)
    : m_api(std::move(api)), m_storage(std::move(storage)) {}

QCoro::Task<HttpHeaders> PasskeyApi::passkeyRequestOptions() const {
    // The copy lives in the coroutine's frame and keeps the storage alive while the read is
    // suspended, whatever happens to this object.
    const auto storage = m_storage;
    const std::optional<QString> token = co_await storage->readAccessToken();
    HttpHeaders headers;
    if (token) {
        headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    }
    co_return headers;
}

QCoro::Task<QList<PasskeyCredential>> PasskeyApi::fetchPasskeyCredentials() const {
    const auto api = m_api;
    HttpHeaders headers = co_await passkeyRequestOptions();
    const std::optional<nlohmann::json> reply = co_await sendForJson(
        api->client(), accountRequest(QStringLiteral("GET"), kCredentialsPath, std::move(headers)));
    if (!reply) {
        invalid("no body");
    }
    const nlohmann::json& top = kPasskeyRead.object(*reply, "reply");
    QList<PasskeyCredential> out;
    const std::optional<bool> success = kPasskeyRead.optBool(top, "success");
    // Comparing the optional with true puts an absent flag and false together, and both return
    // before "data" is looked at.
    if (success != true) {
        co_return out;
    }
    // A missing "data" and a missing "credentials" both end as a null list. So {"success": true}
    // alone throws, while an empty "credentials" array is a valid reply with no passkeys.
    const nlohmann::json* data = kPasskeyRead.optObject(top, "data");
    const nlohmann::json* list = data ? kPasskeyRead.optArray(*data, "credentials") : nullptr;
    if (!list) {
        invalid("credentials");
    }
    for (const nlohmann::json& element : *list) {
        out << readCredential(element);
    }
    co_return out;
}

const Provider<PasskeyApi> passkeyApiProvider{
    "passkeyApiProvider", [](ProviderContainer& c) {
        return std::make_shared<PasskeyApi>(c.read(ApiClientProvider), c.read(SecureStorageProvider));
    }};

QCoro::Task<QList<PasskeyCredential>> PasskeyRepository::listCredentials() const {
    const auto api = m_api;
    co_return co_await api->fetchPasskeyCredentials();
}

const Provider<PasskeyRepository> passkeyRepositoryProvider{
    "passkeyRepositoryProvider",
    [](ProviderContainer& c) { return std::make_shared<PasskeyRepository>(c.read(passkeyApiProvider)); }};

PasskeyListNotifier::PasskeyListNotifier(std::shared_ptr<PasskeyRepository> repository)
    : m_repository(std::move(repository)) {
    // Called from the body, once m_repository is set, because build() copies that pointer.
    runFor(this, build(), QStringLiteral("PasskeyList"));
}

QCoro::Task<> PasskeyListNotifier::build() {
    const Steps step(this);
    const auto repository = m_repository;
    std::optional<QList<PasskeyCredential>> list;
    std::optional<Failure> failure;
    try {
        list = co_await step(repository->listCredentials());
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    // After a success the list holds a value, even if it has no elements; after a failure it is
    // empty. That is how a reader tells "no passkeys" from "could not ask". The state is stored
    // before the signal, so a slot can read it at once.
    m_state = {false, std::move(list), failure};
    emit changed();
}

const Provider<PasskeyListNotifier> passkeyListProvider{"passkeyListProvider", [](ProviderContainer& c) {
                                                            return std::make_shared<PasskeyListNotifier>(
                                                                c.read(passkeyRepositoryProvider));
                                                        }};

} // namespace kelvory
