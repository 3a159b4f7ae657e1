/*
 * Turns a failure into localized text for the window's snack bar host; without a host nothing is
 * shown.
 */
#include "kit/failure_snack.h"

#include "l10n/failure_text.h"

namespace kelvory {

void showFailureSnack(const QWidget* from, const Failure& failure, std::int64_t durationMs) {
    if (SnackBarHost* host = SnackBarHost::of(from)) {
        host->showError(failureText(*AppLocalizations::of(from), failure), durationMs);
    }
}

} // namespace kelvory
