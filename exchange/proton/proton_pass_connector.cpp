/*
 * Signs in to a Proton account and later reads its items through a chain of keys: the stored
 * passphrase unlocks the account key, the account key opens the share keys, and a share key opens
 * the items of its rotation. protonSrpLogin and loadProtonKeys fill the secret store;
 * fetchProtonItems reads it back, so a sign-in has to come first. Replies of the wrong shape throw
 * and end the operation, while a key or an item that does not open is passed over. Between calls
 * the connector itself keeps just the API client and the skipped count.
 */
#include "exchange/proton/proton_pass_connector.h"

#include "exchange/external/external_errors.h"
#include "exchange/external/external_source_error.h"
#include "exchange/openpgp/pgp_message.h"
#include "exchange/proton/proton_auth.h"
#include "exchange/proton/proton_items.h"
#include "platform/app_error.h"
#include "platform/clock.h"
#include "platform/clock_providers.h"
#include "platform/codecs.h"
#include "platform/crypto/hashing.h"
#include "platform/json_reader.h"
#include "platform/log.h"

#include <QUrl>

#include <array>
#include <exception>

namespace kelvory {

namespace {

constexpr JsonReader kRead("proton_reply_invalid");

// Base64 as the service writes it: line feeds anywhere, the fill sometimes left off.
std::optional<QByteArray> serviceBase64(QString text, bool addFill) {
    // With addFill, six characters gain two fill signs to make eight, and a length already
    // divisible by four gains none. Without it the text is decoded with whatever fill it came
    // with.
    text.remove(QLatin1Char('\n'));
    if (addFill) {
        while (text.size() % 4 != 0) {
            text += QLatin1Char('=');
        }
    }
    return codec::base64Decode(QStringView(text));
}

QByteArray requiredBase64(const nlohmann::json& reply, const char* key) {
    const auto bytes = serviceBase64(kRead.text(reply, key), false);
    if (!bytes) {
        throw AppError(QStringLiteral("proton_reply_invalid"),
                       QStringLiteral("\"%1\" is not base64").arg(key));
    }
    return *bytes;
}

const nlohmann::json* listOf(const nlohmann::json& reply, const char* key) {
    return kRead.optArray(reply, key);
}

QString sharePath(const QString& shareId, const char* tail) {
    // Encoding the ID keeps a slash or question mark inside it from changing the path; the tail is
    // appended as it stands.
    return QStringLiteral("/pass/v1/share/") + QString::fromLatin1(QUrl::toPercentEncoding(shareId)) +
           QLatin1String(tail);
}

} // namespace

ProtonPassConnector::ProtonPassConnector(std::shared_ptr<ConnectorSecrets> secrets,
                                         ProtonPassSettings settings, std::shared_ptr<Clock> clock)
    : m_secrets(std::move(secrets)), m_settings(std::move(settings)), m_clock(std::move(clock)) {}

ProtonApiClient& ProtonPassConnector::api() {
    // Created on first use and then kept, so references handed out stay good for as long as the
    // connector lives.
    if (!m_api) {
        m_api = std::make_unique<ProtonApiClient>(m_settings.apiBaseUrl);
    }
    return *m_api;
}

QCoro::Task<bool> ProtonPassConnector::isProtonConnected() {
    // The coroutine holds its own reference, so the store outlives the suspended read even if the
    // connector goes meanwhile.
    const auto secrets = m_secrets;
    const std::optional<QString> token = co_await secrets->read(proton_keys::accessToken);
    co_return token && !token->isEmpty();
}

QCoro::Task<> ProtonPassConnector::connectProtonPass(std::shared_ptr<ConnectorUiContext> context) {
    // A missing or unmounted context and a dismissed dialog both end without an error, so normal
    // completion does not prove a connection; isProtonConnected tells.
    if (!context || !context->isMounted()) {
        co_return;
    }
    const std::optional<ProtonPassLogin> login = co_await context->askProtonPassLogin();
    if (!login) {
        co_return;
    }
    co_await protonSrpLogin(login->email, login->password);
}

QCoro::Task<> ProtonPassConnector::disconnectProtonPass() {
    const auto secrets = m_secrets;
    // In this order, so an interrupted disconnect leaves the connector not connected first.
    const std::array<QString, 4> keys = {proton_keys::accessToken, proton_keys::refreshToken,
                                         proton_keys::keyPassphrase, proton_keys::privateKey};
    // isProtonConnected looks at the access token alone, which is why that key leads the list.
    for (const QString& key : keys) {
        co_await secrets->remove(key);
    }
}

QCoro::Task<QString> ProtonPassConnector::protonAccessToken() {
    const auto secrets = m_secrets;
    const std::optional<QString> token = co_await secrets->read(proton_keys::accessToken);
    if (!token) {
        throw ExternalStateError(external_error::protonPassNotConnected,
                                 QStringLiteral("Proton Pass not connected"));
    }
    co_return *token;
}

QCoro::Task<> ProtonPassConnector::protonSrpLogin(QString email, QString password) {
    ProtonApiClient& client = api();
    const auto secrets = m_secrets;
    nlohmann::json infoRequest = {{"Username", email.toStdString()}};
    const nlohmann::json info = co_await client.post(QStringLiteral("/auth/info"), std::move(infoRequest));
    const QByteArray modulus = requiredBase64(info, "Modulus");
    const QByteArray serverEphemeral = requiredBase64(info, "ServerEphemeral");
    const QByteArray salt = requiredBase64(info, "Salt");
    // Goes back unchanged with the proof, so the service can match it to the ephemeral it handed
    // out.
    const QString session = kRead.text(info, "SRPSession");
    kRead.optInt64(info, "Version");

    // Besides the two values to send, this yields the proof expected back from the server, which
    // is compared before anything is written.
    const SrpClientProof proof = srpClientProof(modulus, password, salt, serverEphemeral, email);
    nlohmann::json body = {{"Username", email.toStdString()},
                           {"ClientEphemeral", codec::base64Encode(proof.clientEphemeral).toStdString()},
                           {"ClientProof", codec::base64Encode(proof.clientProof).toStdString()},
                           {"SRPSession", session.toStdString()}};
    const nlohmann::json reply = co_await client.post(QStringLiteral("/auth"), std::move(body));
    const std::optional<QString> accessToken = kRead.optText(reply, "AccessToken");
    const std::optional<QString> refreshToken = kRead.optText(reply, "RefreshToken");
    if (!accessToken) {
        throw ExternalSourceError(QStringLiteral("proton_no_access_token"),
                                  QStringLiteral("Authentication failed: no access token received"));
    }
    // Only a server that knows the password's verifier can answer with this proof; tokens
    // from one that cannot are not worth storing.
    const std::optional<QString> serverProofText = kRead.optText(reply, "ServerProof");
    const auto serverProof = serverProofText ? serviceBase64(*serverProofText, false) : std::nullopt;
    // A missing or undecodable proof counts as a mismatch. The constant-time comparison does not
    // reveal through its duration how many leading octets agree.
    if (!serverProof ||
        !crypto::constantTimeEquals(crypto::view(*serverProof), proof.serverProofExpected.span())) {
        throw ExternalSourceError(QStringLiteral("proton_server_proof_mismatch"),
                                  QStringLiteral("Authentication failed: the server's proof does not match"));
    }
    // The tokens are stored before the key step, so an account for which no key material arrives
    // still counts as connected; unlockProtonKeys then yields no keys and sealed items are
    // skipped.
    co_await secrets->write(proton_keys::accessToken, *accessToken);
    if (refreshToken) {
        co_await secrets->write(proton_keys::refreshToken, *refreshToken);
    }
    co_await loadProtonKeys(std::move(password), *accessToken);
}

QCoro::Task<> ProtonPassConnector::loadProtonKeys(QString password, QString accessToken) {
    ProtonApiClient& client = api();
    const auto secrets = m_secrets;
    const nlohmann::json saltsReply = co_await client.get(QStringLiteral("/core/v4/keys/salts"), accessToken);
    const nlohmann::json keysReply = co_await client.get(QStringLiteral("/core/v4/keys"), accessToken);
    const nlohmann::json* salts = listOf(saltsReply, "KeySalts");
    const nlohmann::json* keys = listOf(keysReply, "Keys");
    // Accounts without keys or salts are no error: this and the early returns below leave the key
    // entries of the store untouched.
    if (!salts || !keys || salts->empty() || keys->empty()) {
        co_return;
    }
    const nlohmann::json* account = nullptr;
    // The first key marked primary wins, so flags of 0, 1, 1 pick the second entry. Without a mark
    // the first key in the list is used.
    for (const nlohmann::json& k : *keys) {
        if (kRead.optInt64(kRead.object(k, "Keys"), "Primary") == 1) {
            account = &k;
            break;
        }
    }
    if (!account) {
        account = &kRead.object(keys->front(), "Keys");
    }
    const std::optional<QString> keyId = kRead.optText(*account, "ID");
    const std::optional<QString> privateKey = kRead.optText(*account, "PrivateKey");
    if (!keyId || !privateKey) {
        co_return;
    }
    const nlohmann::json* saltEntry = nullptr;
    for (const nlohmann::json& s : *salts) {
        // keyId holds a value here, so an entry without an ID cannot match it. If no entry
        // matches, the first salt in the list is used.
        if (kRead.optText(kRead.object(s, "KeySalts"), "ID") == keyId) {
            saltEntry = &s;
            break;
        }
    }
    if (!saltEntry) {
        saltEntry = &kRead.object(salts->front(), "KeySalts");
    }
    const std::optional<QString> keySalt = kRead.optText(*saltEntry, "KeySalt");
    if (!keySalt || keySalt->isEmpty()) {
        co_return;
    }
    const QString passphrase = protonKeyPassphrase(password, *keySalt);
    // unlockProtonKeys needs both of these entries and returns no keys while either is missing.
    // What is stored is the derived passphrase, not the password.
    co_await secrets->write(proton_keys::keyPassphrase, passphrase);
    co_await secrets->write(proton_keys::privateKey, *privateKey);
}

QCoro::Task<std::vector<PgpSecretKey>> ProtonPassConnector::unlockProtonKeys() {
    const auto secrets = m_secrets;
    // A store that cannot be read fails the fetch; only what follows is absorbed.
    const std::optional<QString> passphrase = co_await secrets->read(proton_keys::keyPassphrase);
    const std::optional<QString> armoured = co_await secrets->read(proton_keys::privateKey);
    std::vector<PgpSecretKey> keys;
    if (!passphrase || !armoured) {
        co_return keys;
    }
    try {
        const QByteArray octets = dearmorPgp(*armoured);
        for (const PgpPacket& packet : parsePgpPackets(crypto::view(octets))) {
            // In OpenPGP, tag 5 is a secret key and tag 7 a secret subkey. Messages are often
            // encrypted to a subkey, so both kinds are collected; a packet that gives no key is
            // left out without affecting the others.
            if (packet.tag == 5 || packet.tag == 7) {
                if (auto key = unlockPgpSecretKey(packet.body, *passphrase)) {
                    keys.push_back(std::move(*key));
                }
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("ProtonPass"), QStringLiteral("account key unusable: ") + errorText(e));
        // Keys unlocked before the failure are dropped too, so the result is either from a fully
        // parsed key block or empty.
        keys.clear();
    }
    co_return keys;
}

QCoro::Task<QStringList> ProtonPassConnector::listProtonShares(QString accessToken) {
    const nlohmann::json reply = co_await api().get(QStringLiteral("/pass/v1/share"), accessToken);
    QStringList ids;
    if (const nlohmann::json* shares = listOf(reply, "Shares")) {
        for (const nlohmann::json& share : *shares) {
            // The ID is read as a required field, because the paths for the share's keys and items
            // are built from it.
            ids << kRead.text(kRead.object(share, "Shares"), "ShareID");
        }
    }
    co_return ids;
}

// Builds the map from rotation to opened share key. The pointer is set on every return, with an
// empty map when the reply has no list, so fetchProtonItems can dereference it unchecked.
QCoro::Task<std::shared_ptr<ProtonShareKeys>>
ProtonPassConnector::loadShareKeys(QString accessToken, QString shareId, std::vector<PgpSecretKey> keys) {
    const nlohmann::json reply = co_await api().get(sharePath(shareId, "/keys"), accessToken);
    auto shareKeys = std::make_shared<ProtonShareKeys>();
    const nlohmann::json* entries = listOf(reply, "ShareKeys");
    if (!entries) {
        co_return shareKeys;
    }
    for (const nlohmann::json& e : *entries) {
        const nlohmann::json& entry = kRead.object(e, "ShareKeys");
        // A missing rotation counts as 0, the same default decryptProtonItem uses, so a key and an
        // item that both omit it still find each other.
        const int rotation = kRead.optInt(entry, "KeyRotation").value_or(0);
        const std::optional<QString> key = kRead.optText(entry, "Key");
        if (!key) {
            continue;
        }
        // The try block sits inside the loop, so one damaged entry costs that key and not the rest
        // of the share.
        try {
            const auto octets = serviceBase64(*key, true);
            if (!octets) {
                continue;
            }
            // A message that none of the account keys opens leaves no entry for its rotation. If
            // two entries name the same rotation, the later one that opens replaces the earlier.
            if (auto clear = decryptPgpMessage(crypto::view(*octets), keys)) {
                (*shareKeys)[rotation] = std::move(*clear);
            }
        } catch (const std::exception& failure) {
            // A share key that does not open is skipped; its items are counted as skipped.
            logLine(QStringLiteral("ProtonPass"),
                    QStringLiteral("share key unreadable: ") + errorText(failure));
        }
    }
    co_return shareKeys;
}

std::optional<VaultItem> ProtonPassConnector::decryptProtonItem(const nlohmann::json& entry,
                                                                const ProtonShareKeys& shareKeys) const {
    const DateTime now = m_clock->now();
    const QString itemId = kRead.optText(entry, "ItemID").value_or(QString());
    const std::optional<QString> data = kRead.optText(entry, "Data");
    const int rotation = kRead.optInt(entry, "KeyRotation").value_or(0);
    // The plain fields are checked up front, so a reply of the wrong shape fails the fetch
    // whichever way the item goes.
    const VaultItem plain = protonItemFromJson(entry, now);
    // Sealed data decides first: without a key for its rotation, or when it does not decrypt, the
    // item is given up even if plain fields are present. Entries without data go straight to the
    // plain fields.
    if (data) {
        const auto key = shareKeys.find(rotation);
        if (key == shareKeys.end()) {
            return std::nullopt;
        }
        try {
            const auto octets = serviceBase64(*data, true);
            const auto clear = octets ? aesGcmOpen(crypto::view(*octets), key->second.span()) : std::nullopt;
            if (!clear) {
                return std::nullopt;
            }
            // Content that decrypts but is not valid protobuf throws in here; the catch logs it
            // and control falls through to the plain fields.
            return protonContentToItem(itemId, parseProtonItemContent(clear->span()), now);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("ProtonPass"), QStringLiteral("item content unreadable: ") + errorText(e));
        }
    }
    // An entry carrying nothing but its ID ends here as skipped, while one with just a title is
    // imported.
    if (!hasProtonItemContent(plain)) {
        return std::nullopt;
    }
    return plain;
}

QCoro::Task<QList<VaultItem>> ProtonPassConnector::fetchProtonItems() {
    const QString token = co_await protonAccessToken();
    const std::vector<PgpSecretKey> keys = co_await unlockProtonKeys();
    const QStringList shares = co_await listProtonShares(token);
    // Runs parallel to shares: the entry at index i holds the keys of shares[i], which the item
    // loop relies on.
    std::vector<std::shared_ptr<ProtonShareKeys>> shareKeys;
    for (const QString& share : shares) {
        // loadShareKeys takes its keys by value, and the next share needs them again, so a copy is
        // given away.
        std::vector<PgpSecretKey> keysForShare = keys;
        shareKeys.push_back(co_await loadShareKeys(token, share, std::move(keysForShare)));
    }
    QList<VaultItem> items;
    int skipped = 0;
    for (qsizetype i = 0; i < shares.size(); ++i) {
        const nlohmann::json reply = co_await api().get(sharePath(shares[i], "/item"), token);
        const nlohmann::json* entries = listOf(reply, "Items");
        // A share without an item list adds nothing to the skipped count.
        if (!entries) {
            continue;
        }
        for (const nlohmann::json& e : *entries) {
            if (auto item =
                    decryptProtonItem(kRead.object(e, "Items"), *shareKeys[static_cast<std::size_t>(i)])) {
                items << std::move(*item);
            } else {
                ++skipped;
            }
        }
    }
    // Set once all shares are read, so a fetch that throws leaves the count of the previous one.
    m_skipped = skipped;
    if (skipped > 0) {
        logLine(QStringLiteral("ProtonPass"),
                QStringLiteral("%1 items skipped: no share key opens them").arg(skipped));
    }
    co_return items;
}

// The settings are copied into the connector when it is made, and its API client takes its base
// address from that copy.
const Provider<ProtonPassConnector> protonPassConnectorProvider{
    "protonPassConnectorProvider", [](ProviderContainer& c) {
        return std::make_shared<ProtonPassConnector>(
            c.read(connectorSecretsProvider), *c.read(protonPassSettingsProvider), c.read(clockProvider));
    }};

} // namespace kelvory
