/*
 * Turns a failed restore into display text, with the row counts taken from the failure's detail
 * where it has them.
 */
#include "exchange/ui/restore_failure_text.h"

#include "l10n/failure_text.h"

#include <QRegularExpression>

namespace kelvory {

QString restoreFailureText(const AppLocalizations& l10n, const Failure& failure) {
    if (failure.code == QLatin1String("backup_rows_unreadable")) {
        // Must match the whole detail: "3/120" gives 3 and 120, while "3/" falls through to the
        // general text.
        static const QRegularExpression counts(QStringLiteral("\\A(\\d+)/(\\d+)\\z"));
        const QRegularExpressionMatch match = counts.match(failure.detail);
        if (match.hasMatch()) {
            return l10n.backupRowsUnreadable(match.captured(1).toLongLong(), match.captured(2).toLongLong());
        }
    }
    return failureText(l10n, failure);
}

} // namespace kelvory
