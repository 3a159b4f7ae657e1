/*
 * Picks the label for stored auto-lock minutes; an absent value becomes 0 and shares the default
 * case with unlisted numbers such as 10.
 */
#include "l10n/auto_lock_text.h"

namespace kelvory {

QString autoLockChoiceLabel(const std::optional<int>& minutes, const AppLocalizations& l10n) {
    switch (minutes.value_or(0)) {
    case 1:
        return l10n.oneMinute();
    case 5:
        return l10n.fiveMinutes();
    case 15:
        return l10n.fifteenMinutes();
    case 30:
        return l10n.thirtyMinutes();
    case 60:
        return l10n.oneHour();
    default:
        return l10n.never();
    }
}

} // namespace kelvory
