#include "shell/vault/vault_style.h"

#include "shell/kit/theme.h"

#include "shell/l10n/failure_text.h"

namespace kelvory {

QString itemTypePluralLabel(CipherType type, const AppLocalizations& l) {
    switch (type) {
    case CipherType::login:
        return l.logins();
    case CipherType::secureNote:
        return l.secureNotes();
    case CipherType::card:
        return l.cards();
    case CipherType::identity:
        return l.identities();
    case CipherType::sshKey:
        return l.sshKeys();
    }
    return {};
}

QString vaultActionErrorText(const Failure& failure, const AppLocalizations& l) {
    return l.actionFailedWithError(failureText(l, failure));
}

QColor mutedColor() {
    return currentScheme().onSurfaceVariant;
}

} // namespace kelvory
