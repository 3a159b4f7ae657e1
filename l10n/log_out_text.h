#pragma once

#include "l10n/app_localizations.h"

#include <optional>

namespace kelvory {

// The message of the sign-out question: what a sign-out does and, where edits made offline
// still wait for the server, how many they are and that they stay for this account. Without
// a count (it could not be read) the line is left out.
QString logOutMessage(const AppLocalizations& l10n, std::optional<int> pendingWrites);

} // namespace kelvory
