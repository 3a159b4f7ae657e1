#pragma once

#include "l10n/app_localizations.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace kelvory {

// The locale's language code as Qt normalises it (deprecated codes such as "iw" read as "he");
// region, script and variant play no part.
QString normalisedLanguageCode(const QLocale& locale);

// The catalogue language of the locale's normalised code, or none when it is not one of the six.
std::optional<Language> supportedLanguage(const QLocale& locale);

// The language the app shows: the stored preference ("preferred_locale") when it names one of
// the six languages, whatever the system prefers; else the system's first preferred locale when
// its language is supported; else English. A stored code other than the six (a damaged store)
// counts as no preference.
Language resolveLanguage(const std::optional<QString>& storedPreference,
                         const std::optional<QLocale>& systemLocale);

} // namespace kelvory
