/*
 * Joins the sign-out explanation and, for a count above zero, the pending-changes text after a
 * blank line.
 */
#include "l10n/log_out_text.h"

namespace kelvory {

QString logOutMessage(const AppLocalizations& l10n, std::optional<int> pendingWrites) {
    QString message = l10n.logOutExplanation();
    if (pendingWrites.value_or(0) > 0) {
        message += QStringLiteral("\n\n") + l10n.logOutPendingChanges(*pendingWrites);
    }
    return message;
}

} // namespace kelvory
