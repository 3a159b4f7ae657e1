/*
 * Maps a threat type to its catalogue text, folding a missing value into unknown first so that
 * both reach the final return.
 */
#include "l10n/url_threat_text.h"

namespace kelvory {

QString urlThreatLabel(const AppLocalizations& l, std::optional<UrlThreatType> threat) {
    switch (threat.value_or(UrlThreatType::unknown)) {
    case UrlThreatType::phishing:
        return l.threatPhishingSite();
    case UrlThreatType::malware:
        return l.threatMalware();
    case UrlThreatType::unwantedSoftware:
        return l.threatUnwantedSoftware();
    case UrlThreatType::harmfulApplication:
        return l.threatHarmfulApplication();
    // Listed in place of a default label, so compilers can warn about an enumerator without a
    // case.
    case UrlThreatType::unknown:
        break;
    }
    return l.threatDangerousSite();
}

} // namespace kelvory
