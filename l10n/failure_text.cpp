#include "l10n/failure_text.h"

#include <QHash>
#include <QRegularExpression>

namespace kelvory {

namespace {
using Text = QString (AppLocalizations::*)() const;

const QHash<QString, Text>& textsByCode() {
    static const QHash<QString, Text> texts = {
        {QStringLiteral("invalid_credentials"), &AppLocalizations::invalidCredentials},
        {QStringLiteral("invalid_2fa_code"), &AppLocalizations::invalidCode},
        {QStringLiteral("wrong_password"), &AppLocalizations::incorrectPassword},
        {QStringLiteral("no_server"), &AppLocalizations::noServerReachable},
        {QStringLiteral("server_unreachable"), &AppLocalizations::noServerReachable},
        {QStringLiteral("connection_error"), &AppLocalizations::noServerReachable},
        {QStringLiteral("connection_timeout"), &AppLocalizations::noServerReachable},
        {QStringLiteral("send_timeout"), &AppLocalizations::serverNotAnswering},
        {QStringLiteral("receive_timeout"), &AppLocalizations::serverNotAnswering},
        {QStringLiteral("bad_certificate"), &AppLocalizations::serverCertificateRefused},
        {QStringLiteral("network_error"), &AppLocalizations::networkRequestFailed},
        {QStringLiteral("bad_response"), &AppLocalizations::serverAnswerUnreadable},
        // The HTTP transport's own refusals and the proxy's: a configuration or a server at
        // fault, not a network that is down.
        {QStringLiteral("invalid_request"), &AppLocalizations::requestNotSendable},
        {QStringLiteral("redirect_refused"), &AppLocalizations::redirectNotFollowed},
        {QStringLiteral("malformed_reply"), &AppLocalizations::serverAnswerMalformed},
        {QStringLiteral("proxy_refused"), &AppLocalizations::proxyRefusedRequest},
        {QStringLiteral("proxy_authentication_required"), &AppLocalizations::proxyNeedsCredentials},
        {QStringLiteral("no_server_configured"), &AppLocalizations::noServerConfigured},
        {QStringLiteral("endpoint_not_found"), &AppLocalizations::invalidServerUrl},
        {QStringLiteral("invalid_url"), &AppLocalizations::invalidServerUrl},
        {QStringLiteral("vault_not_unlocked"), &AppLocalizations::vaultLocked},
        {QStringLiteral("vault_locked"), &AppLocalizations::vaultLocked},
        {QStringLiteral("vault_not_loaded"), &AppLocalizations::vaultLocked},
        {QStringLiteral("item_not_found"), &AppLocalizations::itemNotFound},
        {QStringLiteral("item_not_decrypted"), &AppLocalizations::itemNotDecrypted},
        {QStringLiteral("cipher_decrypt_failed"), &AppLocalizations::itemNotDecrypted},
        {QStringLiteral("item_not_cached"), &AppLocalizations::itemNotCached},
        {QStringLiteral("vault_busy"), &AppLocalizations::vaultBusy},
        {QStringLiteral("attachment_key_missing"), &AppLocalizations::attachmentKeyUnavailable},
        // A file whose MAC does not check, or whose lengths point past its end: changed or damaged
        // on the way or on the server, and never decrypted.
        {QStringLiteral("attachment_hmac_verification_failed"),
         &AppLocalizations::attachmentFailedIntegrityCheck},
        {QStringLiteral("attachment_malformed"), &AppLocalizations::attachmentFailedIntegrityCheck},
        {QStringLiteral("sqlite_error"), &AppLocalizations::localDataError},
        {QStringLiteral("database_too_new"), &AppLocalizations::localDataTooNew},
        {QStringLiteral("login_failed"), &AppLocalizations::loginFailed},
        {QStringLiteral("profile_name_required"), &AppLocalizations::nameRequired},
        {QStringLiteral("standalone_vault_not_found"), &AppLocalizations::standaloneVaultNotFound},
        {QStringLiteral("vault_mode_not_saved"), &AppLocalizations::vaultModeNotSaved},
        {QStringLiteral("not_authenticated"), &AppLocalizations::notAuthenticated},
        {QStringLiteral("account_key_changed"), &AppLocalizations::accountKeyChanged},
        {QStringLiteral("session_ended"), &AppLocalizations::sessionEndedElsewhere},
        {QStringLiteral("grantee_key_missing"), &AppLocalizations::granteeKeyMissing},
        {QStringLiteral("grantee_vault_locked"), &AppLocalizations::granteeVaultLocked},
        {QStringLiteral("grantee_key_unsafe"), &AppLocalizations::granteeKeyUnsafe},
        {QStringLiteral("grantee_key_not_confirmed"), &AppLocalizations::granteeKeyNotConfirmed},
        {QStringLiteral("not_a_vault_backup"), &AppLocalizations::notAVaultBackup},
        {QStringLiteral("local_vault_not_initialised"), &AppLocalizations::localVaultNotInitialised},
        {QStringLiteral("local_vault_database_not_found"), &AppLocalizations::localVaultDatabaseNotFound},
        // The vault files kept to one opener: another one holds them, or their lock cannot be
        // written.
        {QStringLiteral("vault_in_use"), &AppLocalizations::vaultFilesInUse},
        {QStringLiteral("vault_lock_failed"), &AppLocalizations::vaultFilesNotLockable},
    };
    return texts;
}

// The status a server refused a request with, as the failure's detail names it.
std::optional<int> refusedStatus(const Failure& failure) {
    // The repository words a refused change "HTTP <status>: <body>"; the HTTP client's own
    // failure names "status <status>" after the method and URL (which hold no blank).
    static const QRegularExpression repository(QStringLiteral("^HTTP (\\d{3}):"));
    static const QRegularExpression client(
        QStringLiteral("^HttpError \\[badResponse\\] \\S+ \\S+ status (\\d{3})\\b"));
    for (const QRegularExpression* form : {&repository, &client}) {
        const QRegularExpressionMatch match = form->match(failure.detail);
        if (match.hasMatch()) {
            return match.captured(1).toInt();
        }
    }
    return std::nullopt;
}

// A refusal's text names the server's status, so the user can tell "not found" from "not
// allowed"; without one (an answer that did not read) the code's own text serves.
std::optional<QString> refusalText(const AppLocalizations& l10n, const Failure& failure) {
    if (failure.code != QLatin1String("bad_response")) {
        return std::nullopt;
    }
    const std::optional<int> status = refusedStatus(failure);
    if (!status || *status < 400) {
        return std::nullopt;
    }
    const QString number = QString::number(*status);
    return *status >= 500 ? l10n.serverFailedWithStatus(number) : l10n.serverRefusedWithStatus(number);
}

std::optional<QString> knownText(const AppLocalizations& l10n, const Failure& failure) {
    if (auto refusal = refusalText(l10n, failure)) {
        return refusal;
    }
    const auto it = textsByCode().constFind(failure.code);
    if (it == textsByCode().cend()) {
        return std::nullopt;
    }
    return (l10n.*(it.value()))();
}
} // namespace

std::optional<int> refusedStatusOf(const Failure& failure) {
    if (failure.code != QLatin1String("bad_response")) {
        return std::nullopt;
    }
    return refusedStatus(failure);
}

QString failureText(const AppLocalizations& l10n, const Failure& failure) {
    return knownText(l10n, failure).value_or(l10n.error());
}

QString failureWithDetail(const AppLocalizations& l10n, const Failure& failure,
                          QString (AppLocalizations::*withDetail)(const QString&) const) {
    const std::optional<QString> text = knownText(l10n, failure);
    return text ? (l10n.*withDetail)(*text) : l10n.error();
}

} // namespace kelvory
