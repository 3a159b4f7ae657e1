#pragma once

#include "platform/codecs.h"

#include "tests/support/fake_vault_server.h"
#include "tests/support/peer_process.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <vector>

namespace kelvory::test {

// The 2048-bit MODP group of RFC 3526, as the fake service's SRP modulus.
inline QByteArray srpTestModulus() {
    return QByteArray::fromHex(
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
        "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
        "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
        "15728E5A8AACAA68FFFFFFFFFFFFFFFF");
}

inline std::string b64(const QByteArray& bytes) {
    return codec::base64Encode(bytes).toStdString();
}

// A stand-in for the Proton Pass API on loopback. The SRP server side is the Python peer's
// (tests/peers/proton_peer.py), which checks the client's proof from the password the fake
// knows; the key, share and item routes answer what the test put in, behind the bearer token.
class FakeProtonApi {
public:
    QString email = QStringLiteral("ann@proton.test");
    QString password = QStringLiteral("correct horse");
    QByteArray srpSalt = QByteArray::fromHex("0a1b2c3d4e5f60718293");
    // What the routes answer; a test changes them before the request.
    nlohmann::json keySalts = nlohmann::json::array();
    nlohmann::json keys = nlohmann::json::array();
    nlohmann::json shares = nlohmann::json::array();
    std::map<QString, nlohmann::json> shareKeys; // share id -> "ShareKeys"
    std::map<QString, nlohmann::json> items;     // share id -> "Items"
    // How "/auth" misbehaves.
    bool omitAccessToken = false;
    bool omitRefreshToken = false;
    bool wrongServerProof = false;
    QString accessToken = QStringLiteral("access-1");

    FakeProtonApi() {
        server.route("POST", "/api/auth/info", [this](const RecordedRequest& r) { return authInfo(r); });
        server.route("POST", "/api/auth", [this](const RecordedRequest& r) { return auth(r); });
        bearer("/api/core/v4/keys/salts", [this] {
            return nlohmann::json{{"Code", 1000}, {"KeySalts", keySalts}};
        });
        bearer("/api/core/v4/keys", [this] { return nlohmann::json{{"Code", 1000}, {"Keys", keys}}; });
        bearer("/api/pass/v1/share", [this] { return nlohmann::json{{"Code", 1000}, {"Shares", shares}}; });
    }

    QString baseUrl() const { return server.baseUrl() + QStringLiteral("/api"); }

    // A share with its keys and items, served under its own paths.
    void addShare(const QString& id, nlohmann::json keyEntries, nlohmann::json itemEntries) {
        shares.push_back({{"ShareID", id.toStdString()}});
        shareKeys[id] = std::move(keyEntries);
        items[id] = std::move(itemEntries);
        bearer(QStringLiteral("/api/pass/v1/share/%1/keys").arg(id), [this, id] {
            return nlohmann::json{{"ShareKeys", shareKeys[id]}};
        });
        bearer(QStringLiteral("/api/pass/v1/share/%1/item").arg(id), [this, id] {
            return nlohmann::json{{"Items", items[id]}};
        });
    }

    FakeVaultServer server;

private:
    nlohmann::json srpRequest() const {
        return {{"modulus", b64(srpTestModulus())},
                {"salt", b64(srpSalt)},
                {"username", email.toStdString()},
                {"password", password.toStdString()}};
    }

    FakeReply authInfo(const RecordedRequest& r) {
        if (r.json().value("Username", "") != email.toStdString()) {
            return FakeReply::json(422, {{"Code", 2001}, {"Error", "unknown account"}});
        }
        const nlohmann::json start =
            runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("srp-server-start")}, srpRequest());
        m_b = start["b"].get<std::string>();
        m_serverEphemeral = start["serverEphemeral"].get<std::string>();
        ++m_session;
        // Line feeds inside the base64, as the service wraps it.
        std::string modulus = b64(srpTestModulus());
        modulus.insert(64, "\n");
        return FakeReply::json(200, {{"Code", 1000},
                                     {"Modulus", modulus},
                                     {"ServerEphemeral", m_serverEphemeral},
                                     {"Version", 4},
                                     {"Salt", b64(srpSalt)},
                                     {"SRPSession", "session-" + std::to_string(m_session)}});
    }

    FakeReply auth(const RecordedRequest& r) {
        const nlohmann::json body = r.json();
        if (body.value("SRPSession", "") != "session-" + std::to_string(m_session)) {
            return FakeReply::json(422, {{"Code", 8002}, {"Error", "unknown session"}});
        }
        nlohmann::json check = srpRequest();
        check["b"] = m_b;
        check["serverEphemeral"] = m_serverEphemeral;
        check["clientEphemeral"] = body.value("ClientEphemeral", "");
        check["clientProof"] = body.value("ClientProof", "");
        const nlohmann::json verdict =
            runPeer(QStringLiteral("proton_peer.py"), {QStringLiteral("srp-server-check")}, check);
        if (!verdict.value("ok", false)) {
            return FakeReply::json(422, {{"Code", 8002}, {"Error", "Incorrect login credentials"}});
        }
        nlohmann::json reply = {{"Code", 1000}, {"UID", "uid-1"}, {"TokenType", "Bearer"}};
        if (!omitAccessToken) {
            reply["AccessToken"] = accessToken.toStdString();
        }
        if (!omitRefreshToken) {
            reply["RefreshToken"] = "refresh-1";
        }
        std::string proof = verdict["serverProof"].get<std::string>();
        if (wrongServerProof) {
            proof[0] = proof[0] == 'A' ? 'B' : 'A';
        }
        reply["ServerProof"] = proof;
        return FakeReply::json(200, reply);
    }

    template <typename F> void bearer(const QString& path, F answer) {
        server.route("GET", path, [this, answer](const RecordedRequest& r) {
            if (r.header("Authorization") != QStringLiteral("Bearer ") + accessToken) {
                return FakeReply::json(401, {{"Code", 401}, {"Error", "Invalid access token"}});
            }
            return FakeReply::json(200, answer());
        });
    }

    std::string m_b;
    std::string m_serverEphemeral;
    int m_session = 0;
};

} // namespace kelvory::test
