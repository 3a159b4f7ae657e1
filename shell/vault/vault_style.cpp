#include "shell/vault/vault_style.h"

#include "shell/kit/theme.h"

namespace kelvory {

QColor mutedColor() {
    return currentScheme().onSurfaceVariant;
}

} // namespace kelvory
