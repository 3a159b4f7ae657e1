#pragma once

#include "l10n/app_localizations.h"

#include <optional>

namespace kelvory {

// The label of an auto-lock choice, for every place that shows the setting. Nothing (never)
// reads "Never", and so do stored minutes that are not one of the choices.
QString autoLockChoiceLabel(const std::optional<int>& minutes, const AppLocalizations& l10n);

} // namespace kelvory
