#include "shell/l10n/failure_text.h"

#include <QHash>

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
        {QStringLiteral("no_server_configured"), &AppLocalizations::noServerConfigured},
        {QStringLiteral("endpoint_not_found"), &AppLocalizations::invalidServerUrl},
        {QStringLiteral("invalid_url"), &AppLocalizations::invalidServerUrl},
        {QStringLiteral("vault_not_unlocked"), &AppLocalizations::vaultLocked},
        {QStringLiteral("vault_locked"), &AppLocalizations::vaultLocked},
        {QStringLiteral("vault_not_loaded"), &AppLocalizations::vaultLocked},
        {QStringLiteral("login_failed"), &AppLocalizations::loginFailed},
        {QStringLiteral("profile_name_required"), &AppLocalizations::nameRequired},
        {QStringLiteral("standalone_vault_not_found"), &AppLocalizations::standaloneVaultNotFound},
        {QStringLiteral("vault_mode_not_saved"), &AppLocalizations::vaultModeNotSaved},
        {QStringLiteral("not_authenticated"), &AppLocalizations::notAuthenticated},
        {QStringLiteral("grantee_key_missing"), &AppLocalizations::granteeKeyMissing},
        {QStringLiteral("grantee_vault_locked"), &AppLocalizations::granteeVaultLocked},
        {QStringLiteral("grantee_key_unsafe"), &AppLocalizations::granteeKeyUnsafe},
        {QStringLiteral("grantee_key_not_confirmed"), &AppLocalizations::granteeKeyNotConfirmed},
        {QStringLiteral("not_a_vault_backup"), &AppLocalizations::notAVaultBackup},
        {QStringLiteral("local_vault_not_initialised"), &AppLocalizations::localVaultNotInitialised},
        {QStringLiteral("local_vault_database_not_found"), &AppLocalizations::localVaultDatabaseNotFound},
    };
    return texts;
}
} // namespace

QString failureText(const AppLocalizations& l10n, const Failure& failure) {
    const auto it = textsByCode().constFind(failure.code);
    return it == textsByCode().cend() ? l10n.error() : (l10n.*(it.value()))();
}

QString failureWithDetail(const AppLocalizations& l10n, const Failure& failure,
                          QString (AppLocalizations::*withDetail)(const QString&) const) {
    const auto it = textsByCode().constFind(failure.code);
    return it == textsByCode().cend() ? l10n.error() : (l10n.*withDetail)((l10n.*(it.value()))());
}

} // namespace kelvory
