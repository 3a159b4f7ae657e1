#pragma once

#include "l10n/app_localizations.h"

#include <functional>

class QWidget;

namespace kelvory {

// Runs apply with the widget's catalogue now and again whenever its language changes: when the
// LocalizationScope above it (see AppLocalizations::of) emits changed(), when Qt sends
// QEvent::LanguageChange, and when the widget moves under another scope. The binding lives as
// long as the widget.
void bindTexts(QWidget* widget, std::function<void(const AppLocalizations&)> apply);

} // namespace kelvory
