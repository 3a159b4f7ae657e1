/*
 * Sends the grantor's emergency access requests, checks a contact's RSA key, wraps the user's keys
 * to it and holds the list of grants as an observable state. The service reads the authentication
 * headers for each request and parses the replies; the notifier calls it and, after a successful
 * change, fetches the list again instead of patching it. Confirming takes two calls:
 * granteeKeyToConfirm supplies the fingerprint to compare, then confirmGrantee derives it again
 * from the grant, compares it with the confirmed one, builds the envelope and posts it. The crypto
 * object must be unlocked for both.
 */
#include "account/emergency_access_service.h"

#include "account/account_requests.h"

#include "core/crypto.h"
#include "core/item_json.h"
#include "core/secure_storage.h"
#include "platform/app_error.h"
#include "platform/codecs.h"
#include "platform/crypto/hashing.h"
#include "platform/crypto/rsa.h"
#include "platform/json_reader.h"
#include "platform/run_for.h"
#include "session/server/http_clients.h"
#include "session/vault/vault_requests.h"

namespace kelvory {

namespace {

// The same error code as the record reader uses, so a malformed reply and a malformed record
// inside it look alike to callers.
constexpr JsonReader kRead("invalid_emergency_access");
const QString kBase = QStringLiteral("/api/emergency-access");

// Id "42" with "approve" gives "/api/emergency-access/42/approve". Only the id is encoded; the
// action is appended as it stands, so it must already be a valid path segment.
QString grantPath(const QString& id, const QString& action = {}) {
    QString path = kBase + QLatin1Char('/') + pathSegment(id);
    if (!action.isEmpty()) {
        path += QLatin1Char('/') + action;
    }
    return path;
}

// Each refusal of a key has this one code, with the reason in the message. Since it never returns,
// checkedGranteeKey can use the decoded bytes right after its checks.
[[noreturn]] void unsafeKey(const QString& why) {
    throw AppError(QStringLiteral("grantee_key_unsafe"), why);
}

} // namespace

EmergencyAccessService::EmergencyAccessService(std::shared_ptr<ApiClientHolder> api,
                                               std::shared_ptr<const SessionSecrets> storage)
    : m_api(std::move(api)), m_storage(std::move(storage)) {}

QCoro::Task<QList<EmergencyAccess>> EmergencyAccessService::fetchEmergencyGrants() const {
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    const auto reply = co_await sendForJson(m_api->client(),
                                            accountRequest(QStringLiteral("GET"), kBase, std::move(headers)));
    QList<EmergencyAccess> grants;
    // No reply value and a reply without "Data" both give an empty list, not an error.
    if (!reply) {
        co_return grants;
    }
    const nlohmann::json* list =
        kRead.optArray(eitherKey(kRead.object(*reply, "reply"), "Data", "data"), "Data");
    if (list) {
        for (const nlohmann::json& element : *list) {
            // One record that cannot be read throws out of the loop, so the whole fetch fails and
            // no partial list is returned.
            grants << readEmergencyAccess(element);
        }
    }
    co_return grants;
}

QCoro::Task<EmergencyInviteResult> EmergencyAccessService::inviteEmergencyContact(EmergencyAccessType type,
                                                                                  QString email, QString name,
                                                                                  int waitDays) const {
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    OrderedJson body;
    body["GranteeName"] = name.toStdString();
    body["GranteeEmail"] = email.toStdString();
    body["AccessType"] = emergencyAccessTypeWireText(type).toStdString();
    body["WaitTimeDays"] = waitDays;
    HttpRequest request = accountRequest(QStringLiteral("POST"), kBase, std::move(headers));
    setJsonBody(request, body);
    const auto reply = co_await sendForJson(m_api->client(), std::move(request));
    if (!reply) {
        kRead.fail("Access", "is missing");
    }
    const nlohmann::json& o = kRead.object(*reply, "reply");
    const nlohmann::json* access = kRead.optObject(eitherKey(o, "Access", "access"), "Access");
    if (!access) {
        kRead.fail("Access", "is missing");
    }
    // Called only for its checks: the record is dropped, but a malformed one makes the invitation
    // fail instead of returning a token.
    readEmergencyAccess(*access);
    EmergencyInviteResult result{kRead.text(eitherKey(o, "Token", "token"), "Token")};
    co_return result;
}

QCoro::Task<> EmergencyAccessService::deleteEmergencyGrant(QString id) const {
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    // The local pointer keeps this client alive while the coroutine is suspended in send, even if
    // the holder changes to another one.
    const std::shared_ptr<HttpClient> client = m_api->client();
    co_await client->send(accountRequest(QStringLiteral("DELETE"), grantPath(id), std::move(headers)));
}

// The parameters are taken by value because the callers below are plain functions, not coroutines:
// they return as soon as this one first suspends, and their temporary paths and bodies are gone by
// then. The object itself is not kept alive here, yet m_api is read after the first await, so
// whoever calls must hold the service until the task ends.
QCoro::Task<EmergencyAccess> EmergencyAccessService::postForGrant(QString path,
                                                                  std::optional<nlohmann::json> body) const {
    HttpHeaders headers = co_await loadAuthOptions(m_storage);
    HttpRequest request = accountRequest(QStringLiteral("POST"), path, std::move(headers));
    if (body) {
        request.body = std::move(*body);
    }
    const auto reply = co_await sendForJson(m_api->client(), std::move(request));
    // The answer must carry the grant as it is after the action; without it the call fails, even
    // though the request has been sent.
    if (!reply) {
        kRead.fail("grant", "is missing");
    }
    EmergencyAccess grant = readEmergencyAccess(*reply);
    co_return grant;
}

QCoro::Task<EmergencyAccess> EmergencyAccessService::rejectEmergencyRecovery(QString id) const {
    return postForGrant(grantPath(id, QStringLiteral("reject")), std::nullopt);
}

QCoro::Task<EmergencyAccess> EmergencyAccessService::approveEmergencyRecovery(QString id) const {
    return postForGrant(grantPath(id, QStringLiteral("approve")), std::nullopt);
}

QCoro::Task<EmergencyAccess> EmergencyAccessService::confirmEmergencyGrantee(QString id,
                                                                             QString keyEnvelope) const {
    nlohmann::json body = {{"KeyEnvelope", keyEnvelope.toStdString()}};
    return postForGrant(grantPath(id, QStringLiteral("confirm")), std::move(body));
}

const Provider<EmergencyAccessService> EmergencyAccessServiceProvider{
    "EmergencyAccessServiceProvider", [](ProviderContainer& c) {
        return std::make_shared<EmergencyAccessService>(c.read(ApiClientProvider),
                                                        c.read(SecureStorageProvider));
    }};

// Checks run from the outside in: base64, key structure, size, exponent. The fingerprint covers
// the decoded bytes, so blanks around the base64 text do not change it, and those same bytes are
// returned for wrapping.
GranteeKey checkedGranteeKey(const QString& base64PublicKey) {
    const std::optional<QByteArray> der = codec::base64Decode(base64PublicKey.trimmed());
    if (!der || der->isEmpty()) {
        unsafeKey(QStringLiteral("the key is not base64"));
    }
    crypto::RsaPublicKey key;
    try {
        key = crypto::RsaPublicKey::fromSpkiDer(crypto::view(*der));
    } catch (const AppError& e) {
        // A parser error is given the common code while its message is kept, so callers need to
        // handle only "grantee_key_unsafe".
        unsafeKey(e.message());
    }
    if (key.bits() < 2048) {
        unsafeKey(QStringLiteral("RSA key of %1 bits").arg(key.bits()));
    }
    if (!key.hasPublicExponent(65537)) {
        unsafeKey(QStringLiteral("RSA public exponent is not 65537"));
    }
    // Upper case is part of the format, because confirmGrantee compares the text exactly. The 32
    // digest bytes give 64 digits, cut into 32 pairs: "0A1B" would become "0A:1B".
    const QByteArray digest = crypto::sha256(crypto::view(*der)).toHex().toUpper();
    QStringList pairs;
    for (qsizetype i = 0; i < digest.size(); i += 2) {
        pairs << QString::fromLatin1(digest.mid(i, 2));
    }
    return {*der, pairs.join(QLatin1Char(':'))};
}

QString buildKeyEnvelope(const Crypto& crypto, const QByteArray& spkiDer) {
    std::optional<WorkerKeySnapshot> keys = crypto.workerKeySnapshot();
    // Both keys must be present and non-empty; otherwise the envelope would be built from half of
    // the key material or from none.
    if (!keys || keys->encKey.size() == 0 || keys->macKey.size() == 0) {
        throw AppError(QStringLiteral("vault_not_unlocked"), QStringLiteral("Vault not unlocked"));
    }
    // The bytes go back through base64 so that they meet the same checks as a key from the server.
    // A caller that skipped checkedGranteeKey therefore still cannot wrap to a weak key.
    const GranteeKey checked = checkedGranteeKey(codec::base64Encode(spkiDer));
    const auto key = crypto::RsaPublicKey::fromSpkiDer(crypto::view(checked.spkiDer));
    // The order is fixed, encryption key first and MAC key second, with no separator, so the
    // receiver can split them only by position. With SHA-1, OAEP leaves 256 - 2 * 20 - 2 = 214
    // bytes in a 2048-bit key, so the 64 bytes fit.
    const SecureBytes plain = keys->encKey + keys->macKey;
    // The snapshot is wiped as soon as the joined copy exists, before the encryption, so a failure
    // there does not leave it filled.
    keys->wipe();
    return codec::base64Encode(key.encryptOaepSha1(plain.span()));
}

EmergencyAccessListNotifier::EmergencyAccessListNotifier(std::shared_ptr<EmergencyAccessService> service,
                                                         std::shared_ptr<Crypto> crypto)
    : m_service(std::move(service)), m_crypto(std::move(crypto)) {
    // The first load starts with construction, so the state moves on from loading without a call
    // by the owner.
    runFor(this, reloadGrants(), QStringLiteral("EmergencyAccessListNotifier"));
}

void EmergencyAccessListNotifier::setState(EmergencyGrantsState state) {
    // The state is replaced before the signal, so a slot that calls state() sees the new value.
    m_state = std::move(state);
    emit changed();
}

QCoro::Task<> EmergencyAccessListNotifier::reloadGrants() {
    const Steps step(this);
    // Each reload first replaces the shown grants with the loading state; the old list is not kept
    // beside it.
    setState(EmergencyGrantsLoading{});
    // A copy of the pointer held in the coroutine keeps the service alive across the await, even
    // if this notifier is destroyed meanwhile. The other methods do the same.
    const auto service = m_service;
    std::optional<QList<EmergencyAccess>> grants;
    std::optional<Failure> failure;
    try {
        grants = co_await step(service->fetchEmergencyGrants());
    } catch (const ContextGone&) {
        // Passed on rather than turned into a failure: the notifier is gone, so setting a state
        // would touch a destroyed object.
        throw;
    } catch (...) {
        failure = currentFailure();
    }
    // Exactly one of the two is set here, which is why the failure can be read without a check.
    // The state is set outside the try block, so an exception from setState is not recorded as a
    // failed fetch.
    if (grants) {
        setState(EmergencyGrantsData{std::move(*grants)});
    } else {
        setState(EmergencyGrantsError{*failure});
    }
}

QCoro::Task<EmergencyInviteResult>
EmergencyAccessListNotifier::invite(EmergencyAccessType type, QString email, QString name, int waitDays) {
    const Steps step(this);
    const auto service = m_service;
    // Not a step: the invitation's answer goes back to whoever awaits it even when the list is
    // gone meanwhile; only the reload needs the list.
    EmergencyInviteResult result = co_await service->inviteEmergencyContact(type, email, name, waitDays);
    const auto reloading = [this] { return reloadGrants(); };
    // The reload turns a failed fetch into the error state instead of throwing, so the caller
    // still gets the token when the list cannot be fetched.
    co_await step.ifStillThere(reloading);
    co_return result;
}

QCoro::Task<> EmergencyAccessListNotifier::deleteGrant(QString id) {
    const Steps step(this);
    const auto service = m_service;
    // If the request throws, the reload is skipped and the grants already shown stay in the state.
    co_await step(service->deleteEmergencyGrant(id));
    co_await reloadGrants();
}

QCoro::Task<> EmergencyAccessListNotifier::rejectRecovery(QString id) {
    const Steps step(this);
    const auto service = m_service;
    // The updated grant in the answer is not used; the list fetched next is the only source of the
    // state.
    co_await step(service->rejectEmergencyRecovery(id));
    co_await reloadGrants();
}

QCoro::Task<> EmergencyAccessListNotifier::approveRecovery(QString id) {
    const Steps step(this);
    const auto service = m_service;
    co_await step(service->approveEmergencyRecovery(id));
    // Awaited, so the caller's task ends only after the state holds the new list or the error of
    // fetching it.
    co_await reloadGrants();
}

GranteeKey EmergencyAccessListNotifier::granteeKeyToConfirm(const EmergencyAccess& grant) const {
    // An empty key counts as missing. This comes before the lock check, so a contact without a key
    // is reported as such even while the vault is locked.
    if (!grant.granteePublicKey || grant.granteePublicKey->isEmpty()) {
        throw AppError(QStringLiteral("grantee_key_missing"),
                       QStringLiteral("Chiave pubblica del fiduciario non ancora disponibile."));
    }
    if (!m_crypto->isUnlocked()) {
        throw AppError(QStringLiteral("grantee_vault_locked"),
                       QStringLiteral("Vault non sbloccato: impossibile confermare il fiduciario."));
    }
    return checkedGranteeKey(*grant.granteePublicKey);
}

QCoro::Task<> EmergencyAccessListNotifier::confirmGrantee(EmergencyAccess grant,
                                                          QString confirmedFingerprint) {
    const Steps step(this);
    const GranteeKey key = granteeKeyToConfirm(grant);
    // An exact text comparison: lower-case digits or missing colons count as a different key. It
    // must stay ahead of buildKeyEnvelope, so that nothing is wrapped to a key the user has not
    // confirmed.
    if (key.fingerprint != confirmedFingerprint) {
        throw AppError(QStringLiteral("grantee_key_not_confirmed"),
                       QStringLiteral("the contact's key is not the one confirmed"));
    }
    // Uses the bytes whose fingerprint was just compared, with no await in between, so the key
    // confirmed and the key wrapped to are the same.
    const QString envelope = buildKeyEnvelope(*m_crypto, key.spkiDer);
    const auto service = m_service;
    co_await step(service->confirmEmergencyGrantee(grant.id, envelope));
    co_await reloadGrants();
}

const Provider<EmergencyAccessListNotifier> EmergencyAccessListProvider{
    "EmergencyAccessListProvider", [](ProviderContainer& c) {
        return std::make_shared<EmergencyAccessListNotifier>(c.read(EmergencyAccessServiceProvider),
                                                             c.read(CryptoProvider));
    }};

} // namespace kelvory
