// `LaunchResult` (launched, app missing, cannot open, failed with its text), `SystemOpener`
// (`system_opener.h`, `systemOpenerProvider`; `XdgSystemOpener`: `xdg-mime query default
// x-scheme-handler/<scheme>` and `xdg-open <uri>`, argument lists, never a shell),
// `launchNeedsConsent` (a scheme outside the URI scheme table, or `uriAuthorityLooksLikeOption`:
// once percent-decoded as the URL standards decode (an invalid escape stays) and read by code
// point, with or without "//", any part between "@"s (before its ":") that starts
// with a dash-like character (Unicode dashes, the minus sign and their compatibility forms) after
// the white space, controls, invisible characters and "[" a handler drops, whatever the scheme),
// `UriLauncher` (`uriLauncherProvider`): trimmed, parsed, an unknown scheme only with
// `LaunchConsent::userConfirmed`, the can-launch query unguarded, the launch guarded.
#pragma once

#include "platform/provider_container.h"

#include <QString>
#include <QStringView>

#include <QCoroTask>

#include <memory>

namespace kelvory {

class SystemOpener;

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
