// `OAuthClient` (`oauthClientProvider`): the authorisation-code sign-in of a public client over a
// loopback redirect (`LoopbackRedirectListener` on 127.0.0.1, a port the system picks, one accepted
// redirect carrying the random state, the rest answered 404 and ignored, the settings' time-out),
// PKCE S256 (`pkceVerifier`, `pkceChallenge`), the code exchange and `refreshWithOAuth`; the
// browser through `BrowserOpener` (`browserOpenerProvider`, the desktop's `DesktopBrowserOpener` in
// `exchange/ui`, put there by `app/session_wiring`).
// **`cloud/oauth_cloud_client`, `oauth_drive_client`, `dropbox_client`, `google_drive_client`,
// `onedrive_client`.** `OAuthCloudClient` (connect stores the token only when access token, refresh
// token and expiry came; `accessToken` refreshes an expired one and keeps the stored refresh
// token); `OAuthDriveClient`: the one upload, listing and download body of Google Drive and
// OneDrive, each service's sign-in, hosts and reply names as a `DriveService` record and its upload
// and listing requests as two overrides; `DropboxClient` (API v2, "/kelvory_backups",
// "Dropbox-API-Arg" JSON with non-ASCII escaped, its own refresh: Basic authentication with a
// configured secret, else the client id in the form), `GoogleDriveClient` (Drive v3, the folder
// "Kelvory Backups" looked up on every upload and listing, multipart upload), `OneDriveClient`
// (Graph v1.0 app folder, uploads with `conflictBehavior=rename`, downloads from the pre-authorised
// address without the token).
#pragma once

#include "platform/clock.h"
#include "platform/date_time.h"
#include "platform/provider_container.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvory {

// Opens an address in the user's browser. The app puts the desktop's opener behind the
// provider; without it a sign-in fails with "browser_unavailable".
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // False when no browser could be started.
    virtual bool openUrl(const QUrl& url) = 0;
};
extern const Provider<BrowserOpener> browserOpenerProvider;

// One OAuth 2.0 authorisation-code sign-in or refresh of a public client.
struct OAuthRequest {
    QString clientId;
    QString clientSecret; // empty: a public client, as the app is
    QStringList scopes;
    QString authorizationEndpoint;
    QString tokenEndpoint;
    std::vector<std::pair<QString, QString>> extraParameters;
    QStringList promptValues;
    QString refreshToken; // for a refresh
};

// What the token endpoint answered; each part may be missing.
struct OAuthTokenReply {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<DateTime> expiresAt;
};

// The browser sign-in over a loopback redirect (RFC 8252): a listener on 127.0.0.1 at a port
// the system picks, a fresh random state and a PKCE verifier (S256) per sign-in. The listener
// accepts exactly one redirect, the one that carries the state; anything else is answered and
// ignored, and the sign-in ends after the settings' time-out. The code is then exchanged at the
// token endpoint together with the verifier.
//
// Failures: AppError "browser_unavailable", "oauth_timeout", "oauth_denied" (the service
// reported an error, detail its code), "oauth_listener_failed"; the HTTP client's errors of the
// token request.
class OAuthClient {
public:
    OAuthClient(std::shared_ptr<BrowserOpener> browser, std::shared_ptr<Clock> clock, int signInTimeoutMs);
    virtual ~OAuthClient() = default;

    virtual QCoro::Task<OAuthTokenReply> authorizeWithOAuth(OAuthRequest request);
    virtual QCoro::Task<OAuthTokenReply> refreshWithOAuth(OAuthRequest request);

private:
    QCoro::Task<OAuthTokenReply> requestToken(QString endpoint,
                                              std::vector<std::pair<QString, QString>> form);

    std::shared_ptr<BrowserOpener> m_browser;
    std::shared_ptr<Clock> m_clock;
    int m_timeoutMs;
};
extern const Provider<OAuthClient> oauthClientProvider;

// PKCE (RFC 7636): a verifier of 43 characters from 32 random bytes and its S256 challenge.
QString pkceVerifier();
QString pkceChallenge(const QString& verifier);

} // namespace kelvory
