/*
 * Reduces a locale to its language code and matches that against the catalogue languages, so
 * "de_AT" and "de_CH" both end at German.
 */
#include "l10n/locale_resolution.h"

namespace kelvory {

QString normalisedLanguageCode(const QLocale& locale) {
    return QLocale::languageToCode(locale.language());
}

std::optional<Language> supportedLanguage(const QLocale& locale) {
    return languageFromCode(normalisedLanguageCode(locale));
}

Language resolveLanguage(const std::optional<QString>& storedPreference,
                         const std::optional<QLocale>& systemLocale) {
    if (storedPreference) {
        if (auto preferred = supportedLanguage(QLocale(*storedPreference))) {
            return *preferred;
        }
    }
    if (!systemLocale) {
        return Language::en;
    }
    // Only this one system locale is tried: "nl_NL" gives English.
    return supportedLanguage(*systemLocale).value_or(Language::en);
}

} // namespace kelvory
