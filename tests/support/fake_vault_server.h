#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHttpServer;
class QTcpServer;

namespace kelvory::test {

// One request as the server received it.
struct RecordedRequest {
    QString method;     // upper case
    QString path;       // decoded path, without the query
    QByteArray rawPath; // the path as sent, percent-encoding kept
    QString query;      // raw query text
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QString> header(const QByteArray& name) const;
    // The form fields of an urlencoded body, decoded, in their order.
    std::vector<std::pair<QString, QString>> formFields() const;
    std::optional<QString> formValue(const QString& name) const;
    nlohmann::json json() const;
};

// What a route answers.
struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0;    // answer later
    bool hang = false;  // never answer; the held request is dropped when the client leaves
    bool close = false; // close the connection without an answer

    static FakeReply json(int status, const nlohmann::json& body);
    static FakeReply empty(int status);
    static FakeReply hangForever();
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// A certificate made at test time by the openssl command-line tool.
struct TestCertificate {
    QString certFile;
    QString keyFile;
    QByteArray der;
    QString sha256Hex;          // lower case, as certificateSha256Hex writes it
    QString opensslFingerprint; // "AB:CD:..." as `openssl x509 -fingerprint -sha256` prints it
};

// Makes a self-signed certificate for 127.0.0.1 in dir. With a CA given, the certificate is
// signed by that CA instead.
TestCertificate makeTestCertificate(const QString& dir, const QString& name,
                                    const TestCertificate* ca = nullptr);
// A certificate authority (basicConstraints CA:true) to sign test certificates with.
TestCertificate makeTestCa(const QString& dir, const QString& name);

// An HTTP(S) server on loopback with a route table and a recorder. Unknown routes answer
// 404. Listens on an ephemeral port.
class FakeVaultServer : public QObject {
public:
    struct Options {
        const TestCertificate* tls = nullptr; // null: plain HTTP
    };
    FakeVaultServer();
    explicit FakeVaultServer(Options options);
    ~FakeVaultServer() override;

    quint16 port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>" or https

    void route(const QString& method, const QString& path, FakeHandler handler);
    void route(const QString& method, const QString& path, FakeReply reply);
    void removeRoute(const QString& method, const QString& path);
    // Answers every request no route matches (paths with ids in them); unset: 404.
    void fallback(FakeHandler handler) { m_fallback = std::move(handler); }

    std::vector<RecordedRequest> requests() const { return m_requests; }
    std::vector<RecordedRequest> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

private:
    struct Held;
    void dispatch(RecordedRequest request, void* responder);

    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    bool m_tls = false;
    std::map<std::pair<QString, QString>, FakeHandler> m_routes;
    FakeHandler m_fallback;
    std::vector<RecordedRequest> m_requests;
    std::map<quint64, std::unique_ptr<Held>> m_held;
    quint64 m_nextHeld = 0;
};

// A port on loopback that nobody listens on.
quint16 closedLoopbackPort();

// Accepts connections and never answers (a server that stalls after the connect).
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    quint16 port() const;
    QString baseUrl() const;
    int connections() const { return m_connections; }

private:
    std::unique_ptr<QTcpServer> m_server;
    int m_connections = 0;
};

// Answers each request with a status line and headers that announce a large body, then sends
// one byte of it per interval: a reply that never pauses long enough for an inactivity
// time-out, and never ends.
class DrippingServer {
public:
    explicit DrippingServer(int intervalMs = 100);
    ~DrippingServer();
    quint16 port() const;
    QString baseUrl() const;
    int connections() const { return m_connections; }
    int bytesSent() const { return m_bytesSent; }

private:
    std::unique_ptr<QTcpServer> m_server;
    int m_intervalMs;
    int m_connections = 0;
    int m_bytesSent = 0;
};

// Items kept as a vault server keeps them, installed on a FakeVaultServer: "/api/sync"
// answers the reply given with the stored items as its "ciphers", a create stores the request
// under a new id and revision date, an update lays the request over the stored item under a
// new revision date (other updates go to the server's fallback). With refuseStaleUpdates, an
// update whose "lastKnownRevisionDate" is not the stored revision is refused with 400, as
// Bitwarden-compatible servers refuse an edit made on an out-of-date copy.
class FakeCipherStore {
public:
    FakeCipherStore(FakeVaultServer& server, nlohmann::ordered_json reply);

    bool refuseStaleUpdates = false;
    int syncDelayMs = 0;   // "/api/sync" answers this much later
    int updateDelayMs = 0; // updates are stored at once and answered this much later
    // The stored item, or null.
    const nlohmann::ordered_json* cipher(const QString& id) const;
    // The reply as the server keeps it, for what another device does (generated_vault.h).
    nlohmann::ordered_json& reply() { return m_reply; }
    // Another device deletes the item for good.
    void removeElsewhere(const QString& id);
    int updatesRefused() const { return m_refused; }

private:
    FakeReply create(const RecordedRequest& request);
    FakeReply update(const QString& id, const RecordedRequest& request);
    std::string nextRevision();

    nlohmann::ordered_json m_reply;
    int m_revisions = 0;
    int m_created = 0;
    int m_refused = 0;
};

// The identity side of a vault server, installed on a FakeVaultServer: prelogin, the
// password, two-step and refresh grants of "/identity/connect/token", with bearer-token
// checks for the API routes a test adds.
class FakeIdentity {
public:
    struct Account {
        QString email;      // normalised
        nlohmann::json kdf; // {"kdf", "kdfIterations", "kdfMemory", "kdfParallelism"}
        QString passwordHash;
        std::optional<QString> protectedKey; // "Key" of the token answer
        std::vector<int> twoFactorProviders; // empty: no second step
        QString twoFactorCode;
        bool deviceWiped = false;
        int issueDelayMs = 0; // tokens are answered this much later (a held answer)
    };

    FakeIdentity(FakeVaultServer& server, Account account);

    // Prelogin only under "/api/accounts/prelogin", as older servers do.
    void useLegacyPreloginPath();
    // Makes the current access token invalid, as an expiry would.
    void expireAccessToken();
    // What "log out of all sessions" or a password change on another device does: the access
    // and refresh tokens handed out so far are refused, and a new sign-in gets new ones.
    void endEverySession();
    bool authorised(const RecordedRequest& request) const;
    QString accessToken() const { return m_accessToken; }
    QString refreshToken() const { return m_refreshToken; }
    int tokensIssued() const { return m_issued; }
    Account& account() { return m_account; }
    // A bearer-checked route: 401 without a valid access token.
    void protectedRoute(const QString& method, const QString& path, FakeReply reply);

private:
    FakeReply token(const RecordedRequest& request);
    FakeReply issue();

    FakeVaultServer& m_server;
    Account m_account;
    QString m_accessToken;
    QString m_refreshToken;
    int m_issued = 0;
};

} // namespace kelvory::test
