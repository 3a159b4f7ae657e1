#pragma once

#include "exchange/cloud/oauth_client.h"

#include "tests/support/fake_vault_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kelvory::test {

// The decoded query of a recorded request.
QString queryValue(const RecordedRequest& request, const QString& key);
// The parts of a multipart/form-data body by name: (content type, data).
std::map<QString, std::pair<QString, QByteArray>> multipartParts(const RecordedRequest& request);

// The user's browser during an OAuth sign-in: it loads the authorisation address (whose fake
// answers with a redirect to the app's loopback address) and follows the redirect, as a browser
// does. `state` replaced by `tamperedState` sends the redirect of another sign-in instead.
class FakeBrowser final : public BrowserOpener {
public:
    std::vector<QUrl> opened;
    bool refuse = false; // the desktop has no browser
    bool ignore = false; // the user closes the tab: no redirect ever comes
    std::optional<QString> tamperedState;
    bool openUrl(const QUrl& url) override;
};

// An OAuth 2.0 authorisation server for a public client with PKCE: the authorisation path
// answers 302 to the redirect address with a code and the state; the token path exchanges the
// code (checking the verifier against the challenge, the redirect address and the client id) or
// a refresh token.
class FakeOAuthProvider {
public:
    FakeOAuthProvider(FakeVaultServer& server, QString authorizePath, QString tokenPath, QString clientId);

    QString accessToken = QStringLiteral("access-1");
    QString refreshToken = QStringLiteral("refresh-1");
    int expiresIn = 3600;
    bool omitRefreshToken = false;
    bool omitExpiresInOnRefresh = false;
    std::optional<QString> denyWith; // the authorisation answers error=<this>
    int refreshes = 0;
    QUrlQuery lastAuthorization;
    RecordedRequest lastTokenRequest;
    // The access tokens the fake services accept.
    QStringList validTokens;
    bool authorised(const RecordedRequest& request) const;

private:
    FakeReply authorize(const RecordedRequest& request);
    FakeReply token(const RecordedRequest& request);

    QString m_clientId;
    QString m_code;
    QString m_challenge;
    QString m_redirect;
    int m_issued = 0;
};

// Dropbox's API v2 as the client uses it, API, content and web hosts on one server.
class FakeDropbox {
public:
    struct File {
        QString name;
        QByteArray bytes;
        std::optional<QString> clientModified;
    };
    explicit FakeDropbox(FakeVaultServer& server);
    FakeOAuthProvider oauth;
    bool folderExists = false;
    std::map<QString, File> files; // by lower-case path
    // Runs as a download request arrives, before it is answered (a lock while it is on the way).
    std::function<void()> beforeDownload;

private:
    FakeVaultServer& m_server;
    int m_ids = 0;
};

// The Drive API v3 as the client uses it.
class FakeGoogleDrive {
public:
    struct File {
        QString id;
        QString name;
        QString mimeType;
        QStringList parents;
        QByteArray bytes;
        QString modifiedTime;
        bool trashed = false;
    };
    explicit FakeGoogleDrive(FakeVaultServer& server);
    FakeOAuthProvider oauth;
    std::vector<File> files;
    QString add(File file);

private:
    int m_ids = 0;
};

// Microsoft Graph v1.0 as the client uses it: the app folder and pre-authorised downloads.
class FakeOneDrive {
public:
    struct Item {
        QString id;
        QString name;
        QByteArray bytes;
        QString lastModified;
        bool inSubfolder = false;
    };
    explicit FakeOneDrive(FakeVaultServer& server);
    FakeOAuthProvider oauth;
    std::vector<Item> items;
    std::vector<RecordedRequest> downloads;

private:
    int m_ids = 0;
};

// MEGA's command API: the "us" sign-in of one account, the node tree ("f", "p"), uploads ("u"
// and the upload server) and downloads ("g" and the download server). Nodes are kept as the
// client sent them; the fake never decrypts anything.
class FakeMega {
public:
    struct Node {
        QString h, p;
        int t = 0;
        QString a, k;
        std::optional<qint64> ts;
        QByteArray content;
    };
    explicit FakeMega(FakeVaultServer& server);

    // The account the "us" command accepts (from the independent peer).
    QString email;
    QString userHash;
    nlohmann::json loginReply = nlohmann::json::array();
    QString sid;
    std::vector<Node> nodes;
    std::vector<nlohmann::json> commands; // every command received, in order
    std::vector<qint64> ids;              // the "id" of every request
    QString add(Node node);               // a node made by the test, with a fresh handle
    const Node* node(const QString& handle) const;

private:
    nlohmann::json run(const nlohmann::json& command, const QString& sid);
    FakeVaultServer& m_server;
    std::map<QString, QByteArray> m_uploads;
    int m_handles = 0;
};

} // namespace kelvory::test
