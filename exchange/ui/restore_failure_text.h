#pragma once

#include "l10n/app_localizations.h"
#include "platform/failure.h"

namespace kelvory {

// The text of a failed restore: a backup refused for rows its keys do not open names how many
// of how many (its detail, "<unreadable>/<rows>"); any other failure reads as failureText.
QString restoreFailureText(const AppLocalizations& l10n, const Failure& failure);

} // namespace kelvory
