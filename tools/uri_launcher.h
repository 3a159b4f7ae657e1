#pragma once

#include "platform/provider_container.h"

#include <QString>
#include <QStringView>

#include <QCoroTask>

#include <memory>

namespace kelvory {

// The outcome of handing a URI to the system.
struct LaunchResult {
    enum class Kind { launched, appMissing, cannotOpen, failed };
    Kind kind = Kind::cannotOpen;
    QString message; // the failure's text, for failed only

    static LaunchResult launched() { return {Kind::launched, {}}; }
    static LaunchResult appMissing() { return {Kind::appMissing, {}}; }
    static LaunchResult cannotOpen() { return {Kind::cannotOpen, {}}; }
    static LaunchResult failed(QString message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const LaunchResult&) const = default;
};

// The desktop's opener of URIs: the application it registers for a scheme. Tests put a
// recording stand-in in its place.
class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Whether an application is registered for the scheme (lower case, without ":").
    virtual QCoro::Task<bool> canLaunch(QString uri, QString scheme) = 0;
    // Hands the URI, exactly as given, to that application; false when it could not be started.
    virtual QCoro::Task<bool> launch(QString uri) = 0;
};

// The freedesktop opener: "xdg-mime query default x-scheme-handler/<scheme>" tells whether an
// application is registered, "xdg-open <uri>" starts it. Both are started with an argument
// list, never through a shell, so no character of a URI is read as a command.
class XdgSystemOpener final : public SystemOpener {
public:
    QCoro::Task<bool> canLaunch(QString uri, QString scheme) override;
    QCoro::Task<bool> launch(QString uri) override;
};

extern const Provider<SystemOpener> systemOpenerProvider;

// Whether the user has agreed to hand a URI of a scheme the app does not know to the system.
enum class LaunchConsent { knownSchemesOnly, userConfirmed };

// Whether the URI has a scheme and it is none of the URI scheme table's (web and the remote and
// file transfer tools): such a URI goes to the system only after the user agreed, since the
// application registered for an arbitrary scheme may do anything with it.
bool launchNeedsConsent(QStringView url);

// Whether the user name or the host of the URI's authority starts with "-" once
// percent-decoded. A handler that hands "user@host" to a command line would take it as an
// option ("-oProxyCommand=..."), so such a URI needs the user's consent whatever its scheme.
bool uriAuthorityLooksLikeOption(QStringView url);

class UriLauncher {
public:
    explicit UriLauncher(std::shared_ptr<SystemOpener> opener) : m_opener(std::move(opener)) {}

    // Opens the trimmed URI with the application registered for its scheme. A text without a
    // scheme, or one of an unknown scheme without the user's consent, cannot be opened; an
    // unregistered scheme is a missing application where the scheme needs one. Only the
    // launch itself is guarded: its failure becomes `failed`, a failing query passes on.
    QCoro::Task<LaunchResult> launch(QString url, LaunchConsent consent = LaunchConsent::knownSchemesOnly);

private:
    std::shared_ptr<SystemOpener> m_opener;
};

extern const Provider<UriLauncher> uriLauncherProvider;

} // namespace kelvory
