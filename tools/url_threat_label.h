#pragma once

#include "l10n/app_localizations.h"
#include "tools/url_safety.h"

namespace kelvory {

// The user's text for a URL's threat; no threat, or an unknown one, reads as a dangerous site.
// Header-only: the screens that show it link the catalogue, the checks' logic does not.
inline QString urlThreatLabel(const AppLocalizations& l, std::optional<UrlThreatType> threat) {
    switch (threat.value_or(UrlThreatType::unknown)) {
    case UrlThreatType::phishing:
        return l.threatPhishingSite();
    case UrlThreatType::malware:
        return l.threatMalware();
    case UrlThreatType::unwantedSoftware:
        return l.threatUnwantedSoftware();
    case UrlThreatType::harmfulApplication:
        return l.threatHarmfulApplication();
    case UrlThreatType::unknown:
        break;
    }
    return l.threatDangerousSite();
}

} // namespace kelvory
