/*
 * Turns entry failures and two-step methods into catalogue texts and icons, and checks the two
 * server settings a user can type. The functions keep no state and take the catalogue as a
 * parameter, so the caller decides the language. In the error functions the order of the tests is
 * part of the result, since one failure can satisfy several of them. Both input checks accept
 * blank text, so a caller that needs a value must test for that itself.
 */
#include "shell/entry/entry_texts.h"

#include <QRegularExpression>
#include <QUrl>

namespace kelvory {

QString loginErrorText(const AuthErrorState& error, const AppLocalizations& l) {
    // Tested before the rejected flag: a failure with this code and the flag set reads as a wrong
    // code, not as wrong credentials.
    if (error.failure.code == QLatin1String("invalid_2fa_code")) {
        return l.invalidCode();
    }
    // The flag outranks the codes below, so a rejected failure with the code "no_server" still
    // gives the credentials text.
    if (error.rejected) {
        return l.invalidCredentials();
    }
    if (error.failure.code == QLatin1String("no_server")) {
        return l.noServerConfigured();
    }
    if (error.failure.code == QLatin1String("endpoint_not_found")) {
        return l.invalidServerUrl();
    }
    if (error.failure.code == QLatin1String("session_ended")) {
        return l.sessionEndedElsewhere();
    }
    if (error.failure.code == QLatin1String("account_key_changed")) {
        return l.accountKeyChanged();
    }
    if (error.failure.code == QLatin1String("disk_full")) {
        return l.diskFull();
    }
    if (error.failure.code == QLatin1String("read_only_place")) {
        return l.readOnlyPlace();
    }
    // Any other code ends here with the general text, so a new code needs a branch above to get
    // its own message.
    return l.loginFailed();
}

QString twoFactorErrorText(const AuthErrorState& error, const AppLocalizations& l) {
    // At this step a rejection is reported as a wrong code, where the login text would speak of
    // credentials. Codes such as "session_ended" get no text of their own here.
    if (error.failure.code == QLatin1String("invalid_2fa_code") || error.rejected) {
        return l.invalidCode();
    }
    return l.loginFailed();
}

QString twoFactorProviderLabel(TwoFactorProvider provider, const AppLocalizations& l) {
    switch (provider) {
    case TwoFactorProvider::authenticator:
        return l.authenticatorApp();
    case TwoFactorProvider::email:
        return l.emailLabel();
    case TwoFactorProvider::duo:
        return l.duoLabel();
    case TwoFactorProvider::yubiKey:
        return l.yubiKeyLabel();
    case TwoFactorProvider::webAuthn:
        return l.webAuthnLabel();
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new method is not handled.
    return {};
}

QString twoFactorProviderHint(TwoFactorProvider provider, const AppLocalizations& l) {
    switch (provider) {
    case TwoFactorProvider::authenticator:
    case TwoFactorProvider::duo:
        return l.enterAuthenticatorCode();
    case TwoFactorProvider::email:
        return l.enterEmailCode();
    case TwoFactorProvider::yubiKey:
        return l.yubiKeyPromptCode();
    case TwoFactorProvider::webAuthn:
        return l.webAuthnUnsupported();
    }
    return {};
}

IconGlyph twoFactorProviderIcon(TwoFactorProvider provider) {
    switch (provider) {
    case TwoFactorProvider::authenticator:
        return icons::smartphone;
    case TwoFactorProvider::email:
        return icons::email;
    case TwoFactorProvider::duo:
        return icons::security;
    case TwoFactorProvider::yubiKey:
        return icons::usb;
    case TwoFactorProvider::webAuthn:
        return icons::fingerprint;
    }
    return icons::security;
}

QString lanDiscoveryErrorText(const Failure& failure, const AppLocalizations& l) {
    if (failure.code == QLatin1String("unsupported")) {
        return l.lanDiscoveryUnsupported();
    }
    if (failure.code == QLatin1String("mdns_unavailable")) {
        return l.lanDiscoveryUnavailable();
    }
    // An unknown code shows the failure's untranslated detail, or the bare code when there is no
    // detail, so the row has something to say.
    return failure.detail.isEmpty() ? failure.code : failure.detail;
}

bool isValidServerUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return true;
    }
    // "localhost:8080" parses with the scheme "localhost": only the two web schemes count, and
    // only with a host, so a bare host name or a path is refused rather than stored.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool isValidCertificatePin(const QString& text) {
    QString pin = text.trimmed();
    if (pin.isEmpty()) {
        return true;
    }
    // Separators go before the length is counted: 32 pairs joined by ":" are 95 characters, and
    // lose 31 colons to leave the 64 required.
    pin.remove(QLatin1Char(':'));
    pin.remove(QLatin1Char(' '));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]+$"));
    return pin.size() == 64 && hex.match(pin).hasMatch();
}

} // namespace kelvory
