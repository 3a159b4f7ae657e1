/*
 * Talks to the server's API for secrets, their projects and machine accounts. Each call builds a
 * path and, where needed, a JSON body, sends it through a shared helper and reads the reply with
 * the readers of secrets_records. Project names and a secret's key, value and note are encrypted
 * before they leave; machine account data is sent as it is. Calls on one existing record build the
 * path first, so an unusable id fails before anything is encrypted or sent.
 */
#include "account/secrets/secrets_service.h"

#include "account/account_requests.h"

#include "core/crypto.h"
#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/json_reader.h"
#include "session/server/http_clients.h"
#include "session/vault/vault_requests.h"

namespace kelvory {

namespace {

// The same code as in the record readers, so callers see one error whether the envelope or a
// record in it was malformed.
constexpr JsonReader kSecretsReplyRead("invalid_secrets_reply");

const QString kProjects = QStringLiteral("/api/secrets/projects");
const QString kItems = QStringLiteral("/api/secrets/items");
const QString kMachineAccounts = QStringLiteral("/api/secrets/machine-accounts");

// Has its own code, apart from the reply errors, because it is raised before any request goes out.
[[noreturn]] void invalidId(const QString& why) {
    throw AppError(QStringLiteral("secrets_id_invalid"), why);
}

// The list of a list reply: under "Data", else "data"; an absent list (or no body) is empty.
const nlohmann::json* listOf(const std::optional<nlohmann::json>& reply) {
    // A null result means nothing to read, and the callers then return an empty list. Otherwise
    // the pointer leads into reply, so the caller must keep reply alive while it walks the list.
    if (!reply || reply->is_null()) {
        return nullptr;
    }
    const nlohmann::json& o = kSecretsReplyRead.object(*reply, "reply");
    return kSecretsReplyRead.optArray(eitherKey(o, "Data", "data"), "Data");
}

// The JSON library holds texts as UTF-8 in std::string, which is what toStdString() yields.
std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

// Joins collection and id into the path of one record: "/api/secrets/items" and "42" give
// "/api/secrets/items/42". An empty id would leave a path that names no record.
QString secretsRecordPath(const QString& collection, const QString& id) {
    if (id.isEmpty()) {
        invalidId(QStringLiteral("the record has no id"));
    }
    // Percent-encoding leaves dots alone, and a URL reads "." and ".." as steps up the path.
    if (id == QLatin1String(".") || id == QLatin1String("..")) {
        invalidId(QStringLiteral("the id is a relative path step"));
    }
    for (const QChar c : id) {
        // This category covers U+0000 to U+001F and U+007F to U+009F, so an id with a line break
        // or a NUL is refused.
        if (c.category() == QChar::Other_Control) {
            invalidId(QStringLiteral("the id holds a control character"));
        }
    }
    return collection + QLatin1Char('/') + pathSegment(id);
}

SecretsService::SecretsService(std::shared_ptr<ApiClientHolder> api,
                               std::shared_ptr<const SessionSecrets> storage, std::shared_ptr<Crypto> crypto,
                               std::shared_ptr<Clock> clock)
    : m_api(std::move(api)), m_storage(std::move(storage)), m_crypto(std::move(crypto)),
      m_clock(std::move(clock)) {}

QCoro::Task<std::optional<nlohmann::json>>
SecretsService::sendJson(QString method, QString path, std::optional<OrderedJson> body,
                         std::vector<std::pair<QString, QString>> query) const {
    // Loaded anew for each request; the service keeps no headers between calls.
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    HttpRequest request = accountRequest(method, path, std::move(headers));
    request.query = std::move(query);
    // Without a body none is set, as in the GET requests. The query travels as separate pairs on
    // the request and is not pasted into the path.
    if (body) {
        setJsonBody(request, *body);
    }
    co_return co_await sendForJson(m_api->client(), std::move(request));
}

QCoro::Task<> SecretsService::sendDelete(QString path) const {
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    // The local pointer holds the client until send() has finished.
    const std::shared_ptr<HttpClient> client = m_api->client();
    // The reply is not read: a deletion has nothing to tell beyond its status.
    co_await client->send(accountRequest(QStringLiteral("DELETE"), path, std::move(headers)));
}

QCoro::Task<nlohmann::json> SecretsService::sendForRecord(QString method, QString path,
                                                          OrderedJson body) const {
    const std::optional<nlohmann::json> reply = co_await sendJson(method, path, std::move(body));
    // Creating or changing a record must return that record, so a missing body and a JSON null are
    // both errors here, whereas listOf() reads them as an empty list.
    if (!reply || reply->is_null()) {
        kSecretsReplyRead.fail("reply", "is missing");
    }
    // Checked before returning, so a caller may look up fields at once, as createMachineAccount()
    // does.
    kSecretsReplyRead.object(*reply, "reply");
    co_return *reply;
}

QCoro::Task<QList<SecretsProject>> SecretsService::fetchSecretsProjects() const {
    const auto reply = co_await sendJson(QStringLiteral("GET"), kProjects, std::nullopt);
    QList<SecretsProject> projects;
    if (const nlohmann::json* list = listOf(reply)) {
        // Taken once, so that all projects of this list without a date of their own get the same
        // time.
        const DateTime now = m_clock->now();
        for (const nlohmann::json& element : *list) {
            projects << readSecretsProject(element, *m_crypto, now);
        }
    }
    co_return projects;
}

QCoro::Task<SecretsProject> SecretsService::createSecretsProject(QString name) const {
    OrderedJson body;
    body["Name"] = utf8(m_crypto->encryptString(name));
    const nlohmann::json reply = co_await sendForRecord(QStringLiteral("POST"), kProjects, std::move(body));
    // The project is read from the reply and not put together from the name passed in, so its id
    // and date are the server's.
    co_return readSecretsProject(reply, *m_crypto, m_clock->now());
}

QCoro::Task<SecretsProject> SecretsService::renameSecretsProject(QString id, QString name) const {
    // Built first because it throws on an unusable id.
    const QString path = secretsRecordPath(kProjects, id);
    OrderedJson body;
    body["Name"] = utf8(m_crypto->encryptString(name));
    const nlohmann::json reply = co_await sendForRecord(QStringLiteral("PUT"), path, std::move(body));
    co_return readSecretsProject(reply, *m_crypto, m_clock->now());
}

QCoro::Task<> SecretsService::deleteSecretsProject(QString id) const {
    const QString path = secretsRecordPath(kProjects, id);
    co_await sendDelete(path);
}

QCoro::Task<QList<SecretItem>> SecretsService::fetchSecretItems(std::optional<QString> projectId) const {
    std::vector<std::pair<QString, QString>> query;
    // Without a project no filter is sent and the server is asked for every secret; with "p1" the
    // query is projectId=p1.
    if (projectId) {
        query.emplace_back(QStringLiteral("projectId"), *projectId);
    }
    const auto reply = co_await sendJson(QStringLiteral("GET"), kItems, std::nullopt, std::move(query));
    QList<SecretItem> items;
    if (const nlohmann::json* list = listOf(reply)) {
        for (const nlohmann::json& element : *list) {
            items << readSecretItem(element, *m_crypto);
        }
    }
    co_return items;
}

QCoro::Task<SecretItem> SecretsService::createSecretItem(QString key, QString value,
                                                         std::optional<QString> note,
                                                         std::optional<QString> projectId) const {
    OrderedJson body;
    body["Key"] = utf8(m_crypto->encryptString(key));
    body["Value"] = utf8(m_crypto->encryptString(value));
    // An absent and an empty note are both sent as null, since a new secret has no earlier note to
    // clear.
    if (note && !note->isEmpty()) {
        body["Note"] = utf8(m_crypto->encryptString(*note));
    } else {
        body["Note"] = nullptr;
    }
    // The field is sent either way, and null files the secret outside any project. An update
    // differs: there the field is left out when no project is given.
    if (projectId) {
        body["ProjectId"] = utf8(*projectId);
    } else {
        body["ProjectId"] = nullptr;
    }
    const nlohmann::json reply = co_await sendForRecord(QStringLiteral("POST"), kItems, std::move(body));
    co_return readSecretItem(reply, *m_crypto);
}

QCoro::Task<SecretItem> SecretsService::updateSecretItem(QString id, QString key, QString value, QString note,
                                                         std::optional<QString> projectId) const {
    const QString path = secretsRecordPath(kItems, id);
    OrderedJson body;
    // Key, value and note are sent on every update, so the caller must pass the current text of
    // those that are to stay. With an empty note and no project, the body is the encrypted Key and
    // Value and a Note of "".
    body["Key"] = utf8(m_crypto->encryptString(key));
    body["Value"] = utf8(m_crypto->encryptString(value));
    // An empty note clears the server's copy: the empty text, which holds nothing to hide.
    body["Note"] = note.isEmpty() ? std::string() : utf8(m_crypto->encryptString(note));
    if (projectId) {
        body["ProjectId"] = utf8(*projectId);
    }
    const nlohmann::json reply = co_await sendForRecord(QStringLiteral("PUT"), path, std::move(body));
    co_return readSecretItem(reply, *m_crypto);
}

QCoro::Task<> SecretsService::deleteSecretItem(QString id) const {
    const QString path = secretsRecordPath(kItems, id);
    co_await sendDelete(path);
}

QCoro::Task<QList<MachineAccount>> SecretsService::fetchMachineAccounts() const {
    const auto reply = co_await sendJson(QStringLiteral("GET"), kMachineAccounts, std::nullopt);
    QList<MachineAccount> accounts;
    if (const nlohmann::json* list = listOf(reply)) {
        for (const nlohmann::json& element : *list) {
            // This reader takes no Crypto, so the records can be read without the vault keys.
            accounts << readMachineAccount(element);
        }
    }
    co_return accounts;
}

QCoro::Task<MachineAccountToken>
SecretsService::createMachineAccount(QString name, QStringList projectIds,
                                     std::optional<DateTime> expiresAt) const {
    OrderedJson body;
    body["Name"] = utf8(name);
    // Set up front so that an empty selection is sent as [] and not left out. For a machine
    // account an empty list means every secret of the user, so a caller must not pass one by
    // accident.
    body["ProjectIds"] = OrderedJson::array();
    for (const QString& id : projectIds) {
        body["ProjectIds"].push_back(utf8(id));
    }
    if (expiresAt) {
        // Sent in UTC, so the text names the same instant in any time zone: the end of 2025-03-01
        // at UTC+1 goes out as 22:59:59.999 of that day.
        body["ExpiresAt"] = utf8(expiresAt->toUtc().toIso8601());
    } else {
        body["ExpiresAt"] = nullptr;
    }
    const nlohmann::json reply =
        co_await sendForRecord(QStringLiteral("POST"), kMachineAccounts, std::move(body));
    // The token is never logged: it grants every secret the account may read.
    MachineAccountToken token{
        kSecretsReplyRead.optText(eitherKey(reply, "Token", "token"), "Token").value_or(QString())};
    // Empty when the reply had the field under neither spelling; a value of the wrong type has
    // thrown by now.
    co_return token;
}

QCoro::Task<MachineAccount> SecretsService::setMachineAccountDisabled(QString id, bool disabled) const {
    const QString path = secretsRecordPath(kMachineAccounts, id);
    OrderedJson body;
    // The only field sent: name, projects and expiry are not part of this request. The account
    // returned is read from the server's reply.
    body["Disabled"] = disabled;
    const nlohmann::json reply = co_await sendForRecord(QStringLiteral("PUT"), path, std::move(body));
    co_return readMachineAccount(reply);
}

QCoro::Task<> SecretsService::deleteMachineAccount(QString id) const {
    const QString path = secretsRecordPath(kMachineAccounts, id);
    co_await sendDelete(path);
}

// The Crypto handed in is the container's shared one, the same whose keys RemoteWipe::clearKeys()
// wipes; the service keeps no keys of its own.
const Provider<SecretsService> secretsServiceProvider{
    "secretsServiceProvider", [](ProviderContainer& c) {
        return std::make_shared<SecretsService>(c.read(ApiClientProvider), c.read(SecureStorageProvider),
                                                c.read(CryptoProvider), c.read(clockProvider));
    }};

} // namespace kelvory
