#pragma once

namespace kelvory {

// What the server's URL check says a site does. The check (tools/url_safety.h) reports it and
// the text catalogue turns it into the user's words (l10n/url_threat_text.h); it sits below
// both so that neither has to know the other.
enum class UrlThreatType { malware, phishing, unwantedSoftware, harmfulApplication, unknown };

} // namespace kelvory
