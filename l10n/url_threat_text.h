#pragma once

#include "l10n/app_localizations.h"
#include "platform/url_threat_type.h"

#include <QString>

#include <optional>

namespace kelvory {

// The user's text for a URL's threat, wherever a screen shows one; no threat, or an unknown
// one, reads as a dangerous site.
QString urlThreatLabel(const AppLocalizations& l, std::optional<UrlThreatType> threat);

} // namespace kelvory
