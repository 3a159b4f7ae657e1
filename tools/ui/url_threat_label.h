#pragma once

#include "l10n/app_localizations.h"
#include "tools/url_safety.h"

#include <QString>

#include <optional>

namespace kelvory {

// The user's text for a URL's threat; no threat, or an unknown one, reads as a dangerous site.
// The checks answer with a threat type; the screens that show one turn it into text here.
QString urlThreatLabel(const AppLocalizations& l, std::optional<UrlThreatType> threat);

} // namespace kelvory
