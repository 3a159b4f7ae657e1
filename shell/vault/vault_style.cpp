#include "shell/vault/vault_style.h"

#include "shell/kit/theme.h"

#include "shell/l10n/failure_text.h"

namespace kelvory {

IconGlyph itemTypeIcon(CipherType type) {
    switch (type) {
    case CipherType::login:
        return icons::key;
    case CipherType::secureNote:
        return vaultIcons::stickyNote;
    case CipherType::card:
        return icons::creditCard;
    case CipherType::identity:
        return icons::personOutline;
    case CipherType::sshKey:
        return icons::vpnKey;
    }
    return icons::key;
}

QColor itemTypeColor(CipherType type, const ColorScheme& scheme) {
    switch (type) {
    case CipherType::login:
        return scheme.primary;
    case CipherType::secureNote:
        return scheme.secondary;
    case CipherType::card:
        return scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary;
    case CipherType::identity:
        return QColor(0x00, 0x96, 0x88); // Material teal 500
    case CipherType::sshKey:
        return QColor(0x3f, 0x51, 0xb5); // Material indigo 500
    }
    return scheme.primary;
}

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

QString itemTypeName(CipherType type, const AppLocalizations& l) {
    switch (type) {
    case CipherType::login:
        return l.loginType();
    case CipherType::secureNote:
        return l.secureNote();
    case CipherType::card:
        return l.card();
    case CipherType::identity:
        return l.identity();
    case CipherType::sshKey:
        return l.sshKey();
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
