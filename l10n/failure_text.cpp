/*
 * Turns a failure, known by its code string and a free-form detail, into a sentence taken from the
 * given localization object. A lookup first tries the HTTP status found in the detail, then tables
 * that map code beginnings and whole codes to localization methods, and yields nothing when none
 * of them fits. The functions outside the unnamed namespace build on this: two produce text to
 * show, falling back to a general error sentence, one tells beforehand whether a code has its own
 * sentence, and one hands out the bare status. The only shared state is the constant tables and
 * patterns, built on first use.
 */
#include "l10n/failure_text.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace kelvory {

namespace {
using Text = QString (AppLocalizations::*)() const;

// The table stores which method to call, not the finished sentence, so one table serves whatever
// localization object a caller passes, and the wording is fetched at the moment of the call. A
// method can be listed only if it is const, takes no argument and returns QString; one that needs
// a value, such as the two status texts, has to be called separately.
const QHash<QString, Text>& textsByCode() {
    // Keys are compared whole and with case, so a code that differs in one letter counts as
    // unknown. Several codes may share one method: "temp_file_failed" and "app_dir_failed" both
    // lead to fileNotWritten, which means the code cannot be recovered from the text. If a key
    // were listed twice, the later entry would silently replace the earlier one. As a static
    // local, the table is built once, on the first call, and the returned reference stays valid
    // afterwards.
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

        // The disk and the files: what the user can mend, then the rest of writing and reading.
        {QStringLiteral("disk_full"), &AppLocalizations::diskFull},
        {QStringLiteral("read_only_place"), &AppLocalizations::readOnlyPlace},
        {QStringLiteral("file_write_failed"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("attachment_write_failed"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("temp_file_failed"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("unsafe_temp_dir"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("invalid_temp_name"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("app_dir_failed"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("preferences_write_failed"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("secure_store_write_failed"), &AppLocalizations::fileNotWritten},
        {QStringLiteral("file_read_failed"), &AppLocalizations::fileNotRead},
        {QStringLiteral("attachment_read_failed"), &AppLocalizations::fileNotRead},
        {QStringLiteral("preferences_read_failed"), &AppLocalizations::fileNotRead},
        {QStringLiteral("secure_store_file_failed"), &AppLocalizations::fileNotRead},
        {QStringLiteral("keepass_file_unreadable"), &AppLocalizations::fileNotRead},
        // The keyring that holds the store's key.
        {QStringLiteral("secure_store_unavailable"), &AppLocalizations::keyringUnavailableBody},
        {QStringLiteral("secure_store_locked"), &AppLocalizations::keyringLockedBody},
        {QStringLiteral("secure_store_read_failed"), &AppLocalizations::secureStoreReadFailedBody},
        // Stored or received data that does not check or does not parse: never used.
        {QStringLiteral("hmac_verification_failed"), &AppLocalizations::dataDamaged},
        // Where the counts cannot be shown (the restore screens give them).
        {QStringLiteral("backup_rows_unreadable"), &AppLocalizations::dataDamaged},
        {QStringLiteral("crypto_failed"), &AppLocalizations::dataDamaged},
        {QStringLiteral("secure_store_key_invalid"), &AppLocalizations::dataDamaged},
        {QStringLiteral("cipher_key_undecryptable"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_cipher_string"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_encrypted_blob"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_blob"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_base64"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_hex"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_utf8"), &AppLocalizations::dataDamaged},
        {QStringLiteral("json_invalid"), &AppLocalizations::dataDamaged},
        {QStringLiteral("json_too_deep"), &AppLocalizations::dataDamaged},
        {QStringLiteral("json_too_large"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_item_json"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_profile_json"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_profile_key"), &AppLocalizations::dataDamaged},
        {QStringLiteral("bad_stored_data"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_sync_cache"), &AppLocalizations::dataDamaged},
        {QStringLiteral("date_out_of_range"), &AppLocalizations::dataDamaged},
        {QStringLiteral("out_of_range"), &AppLocalizations::dataDamaged},
        {QStringLiteral("db_key_invalid"), &AppLocalizations::dataDamaged},
        {QStringLiteral("vault_key_too_short"), &AppLocalizations::dataDamaged},
        {QStringLiteral("attachment_key_too_short"), &AppLocalizations::dataDamaged},
        {QStringLiteral("secrets_id_invalid"), &AppLocalizations::dataDamaged},
        {QStringLiteral("mega_key_invalid"), &AppLocalizations::dataDamaged},
        {QStringLiteral("mega_private_key_invalid"), &AppLocalizations::dataDamaged},
        {QStringLiteral("proton_key_salt_invalid"), &AppLocalizations::dataDamaged},
        {QStringLiteral("proton_item_unreadable"), &AppLocalizations::dataDamaged},
        {QStringLiteral("invalid_totp_secret"), &AppLocalizations::invalidTotpSecret},
        {QStringLiteral("invalid_totp_parameters"), &AppLocalizations::invalidTotpSecret},
        {QStringLiteral("csv_format_unknown"), &AppLocalizations::csvFormatUnrecognized},
        {QStringLiteral("csv_empty_header"), &AppLocalizations::csvFormatUnrecognized},
        {QStringLiteral("csv_missing_column_name"), &AppLocalizations::csvFormatUnrecognized},
        {QStringLiteral("csv_missing_column_title"), &AppLocalizations::csvFormatUnrecognized},
        // Answers of servers and of other programs.
        {QStringLiteral("audit_reply_invalid"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("cloud_reply_invalid"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("mega_reply_invalid"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("mega_attributes_invalid"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("mega_root_not_found"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("passkey_reply_invalid"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("proton_reply_invalid"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("sync_empty_response"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("sync_missing_profile"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("sync_no_profile_key"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("sync_type_error"), &AppLocalizations::serverAnswerUnreadable},
        {QStringLiteral("proton_insecure_url"), &AppLocalizations::invalidServerUrl},
        {QStringLiteral("op_item_get_failed"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_item_get_incomplete"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_item_get_invalid"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_item_invalid"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_item_list_failed"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_item_list_invalid"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_not_found"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_timed_out"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_start_failed"), &AppLocalizations::otherProgramFailed},
        {QStringLiteral("op_values_concealed"), &AppLocalizations::otherProgramFailed},
        // Signing in to the server, a cloud or another service.
        {QStringLiteral("authentication_failed"), &AppLocalizations::loginFailed},
        {QStringLiteral("mega_login_failed"), &AppLocalizations::loginFailed},
        {QStringLiteral("op_signin_failed"), &AppLocalizations::loginFailed},
        {QStringLiteral("proton_srp_refused"), &AppLocalizations::loginFailed},
        {QStringLiteral("proton_server_proof_mismatch"), &AppLocalizations::loginFailed},
        {QStringLiteral("oauth_denied"), &AppLocalizations::signInNotCompleted},
        {QStringLiteral("oauth_timeout"), &AppLocalizations::signInNotCompleted},
        {QStringLiteral("oauth_listener_failed"), &AppLocalizations::signInNotCompleted},
        {QStringLiteral("oauth_reply_incomplete"), &AppLocalizations::signInNotCompleted},
        {QStringLiteral("cloud_not_authenticated"), &AppLocalizations::notAuthenticated},
        {QStringLiteral("mega_login_required"), &AppLocalizations::notAuthenticated},
        {QStringLiteral("proton_no_access_token"), &AppLocalizations::notAuthenticated},
        {QStringLiteral("machine_account_token_missing"), &AppLocalizations::notAuthenticated},
        {QStringLiteral("op_signin_empty_token"), &AppLocalizations::notAuthenticated},
        {QStringLiteral("two_factor_required"), &AppLocalizations::secondStepNeeded},
        {QStringLiteral("kdf_params_unsafe"), &AppLocalizations::keySettingsRefused},
        {QStringLiteral("kdf_unsupported"), &AppLocalizations::keySettingsRefused},
        {QStringLiteral("bcrypt_password_too_long"), &AppLocalizations::passwordTooLongForHash},
        {QStringLiteral("device_wiped"), &AppLocalizations::deviceWipedExplanation},
        // What this computer or the moment does not allow.
        {QStringLiteral("clipboard_unavailable"), &AppLocalizations::notAvailableHere},
        {QStringLiteral("browser_unavailable"), &AppLocalizations::cloudBrowserUnavailable},
        {QStringLiteral("open_dialog_unavailable"), &AppLocalizations::notAvailableHere},
        {QStringLiteral("save_dialog_unavailable"), &AppLocalizations::notAvailableHere},
        {QStringLiteral("mdns_unavailable"), &AppLocalizations::lanDiscoveryUnavailable},
        {QStringLiteral("cloud_unsupported"), &AppLocalizations::notAvailableHere},
        {QStringLiteral("organization_change_unsupported"), &AppLocalizations::notAvailableHere},
        {QStringLiteral("favicon_cache_unavailable"), &AppLocalizations::notAvailableHere},
        {QStringLiteral("backup_hub_busy"), &AppLocalizations::otherOperationRunning},
        {QStringLiteral("cloud_provider_busy"), &AppLocalizations::otherOperationRunning},
        // Work ended before its end: a request called off, or the owner of awaited work gone.
        {QStringLiteral("cancelled"), &AppLocalizations::operationCancelled},
        {QStringLiteral("backup_cancelled"), &AppLocalizations::operationCancelled},
        {QStringLiteral("export_cancelled"), &AppLocalizations::operationCancelled},
        {QStringLiteral("cipher_key_unavailable"), &AppLocalizations::attachmentKeyUnavailable},
        // Faults of the program itself: the user can only restart it and report them.
        {QStringLiteral("provider_cycle"), &AppLocalizations::internalFault},
        {QStringLiteral("route_already_registered"), &AppLocalizations::internalFault},
        {QStringLiteral("settings_entry_already_registered"), &AppLocalizations::internalFault},
        {QStringLiteral("unknown_route"), &AppLocalizations::internalFault},
        {QStringLiteral("container_disposed"), &AppLocalizations::internalFault},
        {QStringLiteral("not_implemented"), &AppLocalizations::internalFault},
        {QStringLiteral("not_initialised"), &AppLocalizations::internalFault},
        {QStringLiteral("unsupported_locale"), &AppLocalizations::internalFault},
        {QStringLiteral("keys_not_derived"), &AppLocalizations::internalFault},
        {QStringLiteral("master_key_not_set"), &AppLocalizations::internalFault},
        {QStringLiteral("screen_not_shown"), &AppLocalizations::internalFault},
        {QStringLiteral("wrong_importer"), &AppLocalizations::internalFault},
        {QStringLiteral("no_cache"), &AppLocalizations::internalFault},
    };
    return texts;
}

// The status a server refused a request with, as the failure's detail names it.
std::optional<int> refusedStatus(const Failure& failure) {
    // The repository words a refused change "HTTP <status>: <body>"; the HTTP client's own
    // failure names "status <status>" after the method and URL (which hold no blank).
    static const QRegularExpression repository(QStringLiteral("^HTTP (\\d{3}):"));
    // Both patterns are anchored at the start, so a status quoted further on, for instance inside
    // a server's body, is not picked up. With "HttpError [badResponse] GET /items status 503" the
    // two \S+ take "GET" and "/items" and the group takes 503. The closing \b rejects longer
    // numbers such as "status 5031", as the colon does in the other pattern. Rewording either
    // detail where it is produced makes the status disappear here without any error.
    static const QRegularExpression client(
        QStringLiteral("^HttpError \\[badResponse\\] \\S+ \\S+ status (\\d{3})\\b"));
    // The list holds pointers because an initializer list of the objects themselves would copy
    // both expressions on every call. The order does not affect the result: a detail cannot begin
    // with both "HTTP " and "HttpError".
    for (const QRegularExpression* form : {&repository, &client}) {
        const QRegularExpressionMatch match = form->match(failure.detail);
        if (match.hasMatch()) {
            // The group has matched exactly three digits, so the conversion cannot fail or
            // overflow and needs no check; the result lies between 0 and 999.
            return match.captured(1).toInt();
        }
    }
    // An empty detail, or one worded in another way, ends here, and callers have to treat that as
    // "status unknown" rather than as success.
    return std::nullopt;
}

// A refusal's text names the server's status, so the user can tell "not found" from "not
// allowed"; without one (an answer that did not read) the code's own text serves.
std::optional<QString> refusalText(const AppLocalizations& l10n, const Failure& failure) {
    // The code is checked before the detail is read, so a failure of another kind whose detail
    // happens to start with "HTTP 404:" keeps the text of its own code.
    if (failure.code != QLatin1String("bad_response")) {
        return std::nullopt;
    }
    const std::optional<int> status = refusedStatus(failure);
    // A status under 400 is not a refusal, so naming it as one would mislead. With "HTTP 304: ..."
    // this returns nothing, and the lookup goes on to the table entry for "bad_response", which
    // gives serverAnswerUnreadable. The test for an empty optional has to stay first, since the
    // second half dereferences it.
    if (!status || *status < 400) {
        return std::nullopt;
    }
    const QString number = QString::number(*status);
    // The split at 500 separates a server that failed from one that declined: 404 gives
    // serverRefusedWithStatus("404"), while 500 and 503 give serverFailedWithStatus. There is no
    // upper limit, so any larger three-digit number also counts as a server failure.
    return *status >= 500 ? l10n.serverFailedWithStatus(number) : l10n.serverRefusedWithStatus(number);
}

// Codes made of a fixed beginning and a name (the missing column of a CSV file).
const QHash<QString, Text>& textsByCodePrefix() {
    // A key here matches every code that starts with it, and these keys are tried before the exact
    // table. "csv_missing_column_password" therefore gets its text without an entry of its own,
    // and an exact entry with the same beginning cannot give a different text. Keep new beginnings
    // from overlapping: QHash iterates in no defined order, so if two of them matched one code,
    // either could win.
    static const QHash<QString, Text> texts = {
        {QStringLiteral("csv_missing_column_"), &AppLocalizations::csvFormatUnrecognized},
    };
    return texts;
}

// The order of the steps goes from the most specific source to the plainest. The refusal must come
// first because "bad_response" is also in the exact table, and that entry would otherwise hide the
// status. An empty result means the code is unknown; the choice of a fallback is left to the
// callers, because they treat that case differently.
std::optional<QString> knownText(const AppLocalizations& l10n, const Failure& failure) {
    if (auto refusal = refusalText(l10n, failure)) {
        return refusal;
    }
    // The begin and end iterators come from separate calls, which is sound only because each call
    // returns a reference to the same static table; returning it by value would make them belong
    // to different objects.
    for (auto prefix = textsByCodePrefix().cbegin(); prefix != textsByCodePrefix().cend(); ++prefix) {
        if (failure.code.startsWith(prefix.key())) {
            // The value is a pointer to a member function, so it needs an object to run on. The
            // parentheses around l10n.*(...) are required, since a call binds more tightly than
            // the .* operator.
            return (l10n.*(prefix.value()))();
        }
    }
    const auto it = textsByCode().constFind(failure.code);
    // An empty code arrives here too, as it starts with none of the listed beginnings, and ends up
    // as unknown.
    if (it == textsByCode().cend()) {
        return std::nullopt;
    }
    return (l10n.*(it.value()))();
}
} // namespace

// Gives callers the number itself instead of a sentence. Unlike the refusal text it applies no
// lower limit, so a detail of "HTTP 304: ..." returns 304 here; a caller interested only in errors
// has to compare the value itself. Nothing is returned for other codes, or when the detail carries
// no status in a known form.
std::optional<int> refusedStatusOf(const Failure& failure) {
    if (failure.code != QLatin1String("bad_response")) {
        return std::nullopt;
    }
    return refusedStatus(failure);
}

// Answers from the code alone, without a localization object or a detail. It agrees with the
// lookup in knownText: a refusal with a status arises only for "bad_response", which is in the
// exact table, so that step needs no test here. A new source of texts added to knownText must be
// reflected here as well, or the two will disagree.
bool hasFailureText(const QString& code) {
    return textsByCode().contains(code) ||
           std::any_of(textsByCodePrefix().keyBegin(), textsByCodePrefix().keyEnd(),
                       [&](const QString& prefix) { return code.startsWith(prefix); });
}

// Always has an answer: a code without a text of its own gives the general error sentence, and
// neither the code nor the detail appears in it. The argument of value_or is evaluated even when a
// text was found, so l10n.error() is called each time and its result is then dropped.
QString failureText(const AppLocalizations& l10n, const Failure& failure) {
    return knownText(l10n, failure).value_or(l10n.error());
}

// The caller picks the sentence that surrounds the reason by passing a method with one QString
// parameter, for example one that says what could not be done. What it receives is the localized
// reason, not the raw detail of the failure. The pointer must not be null, since it is called
// without a check as soon as a text is known.
QString failureWithDetail(const AppLocalizations& l10n, const Failure& failure,
                          QString (AppLocalizations::*withDetail)(const QString&) const) {
    const std::optional<QString> text = knownText(l10n, failure);
    // The surrounding sentence is used only around a known reason. For an unknown code the general
    // error text is returned on its own, not wrapped, so the caller's sentence is lost in that
    // case; hasFailureText tells in advance which of the two will happen.
    return text ? (l10n.*withDetail)(*text) : l10n.error();
}

} // namespace kelvory
