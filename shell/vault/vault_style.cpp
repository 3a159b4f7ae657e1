/*
 * Looks the muted text colour up in the current scheme anew at each call.
 */
#include "shell/vault/vault_style.h"

#include "kit/theme.h"

namespace kelvory {

QColor mutedColor() {
    return currentScheme().onSurfaceVariant;
}

} // namespace kelvory
