#include "shell/vault/vault_style.h"

#include "shell/kit/theme.h"

#include "shell/l10n/failure_text.h"

namespace kelvory {

QString vaultActionErrorText(const Failure& failure, const AppLocalizations& l) {
    return l.actionFailedWithError(failureText(l, failure));
}

QColor mutedColor() {
    return currentScheme().onSurfaceVariant;
}

} // namespace kelvory
