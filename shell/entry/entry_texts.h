#pragma once

#include "platform/failure.h"

#include "kit/icons.h"
#include "l10n/app_localizations.h"
#include "session/auth/auth_notifier.h"
#include "session/auth/two_factor_provider.h"

#include <QString>

namespace kelvory {

// The login screen's message for a failed sign-in; the state's detail is never shown.
QString loginErrorText(const AuthErrorState& error, const AppLocalizations& l);
// The two-step screen's message for a failure while it is shown.
QString twoFactorErrorText(const AuthErrorState& error, const AppLocalizations& l);

QString twoFactorProviderLabel(TwoFactorProvider provider, const AppLocalizations& l);
// The instruction of a method, and its icon.
QString twoFactorProviderHint(TwoFactorProvider provider, const AppLocalizations& l);
IconGlyph twoFactorProviderIcon(TwoFactorProvider provider);

// The LAN panel's text for a failed scan: the catalogue's text for the codes it knows, else
// the failure's own text.
QString lanDiscoveryErrorText(const Failure& failure, const AppLocalizations& l);

// Whether a server address may be stored: empty, or an http or https URL with a host.
bool isValidServerUrl(const QString& text);
// Whether a certificate pin may be stored: blank, or 64 hexadecimal digits once every ":" and
// blank is removed.
bool isValidCertificatePin(const QString& text);

} // namespace kelvory
