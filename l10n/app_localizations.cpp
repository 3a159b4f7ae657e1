/*
 * Answers catalogue requests from compiled tables, indexed first by language and then by key. A
 * locale is reduced to one of the six languages, and that choice selects the class to create.
 * Plain texts are returned straight from the tables, while messages go through formatMessage with
 * the template of the language and a parameter description shared by all languages.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_delegate.h"
#include "l10n/catalogue_tables.h"
#include "l10n/language_catalogue.h"
#include "l10n/locale_resolution.h"
#include "l10n/message_format.h"
#include "platform/app_error.h"

#include <array>
#include <vector>

namespace kelvory {

namespace {
// Indexed by the value of Language, so the order must match the enum.
const std::array<const char*, kLanguageCount> kCodes = {"de", "en", "es", "fr", "it", "pt"};
} // namespace

QString languageCode(Language language) {
    return QString::fromLatin1(kCodes[static_cast<int>(language)]);
}

std::optional<Language> languageFromCode(const QString& code) {
    for (int i = 0; i < kLanguageCount; ++i) {
        // The match is exact: "pt" is found, "PT" and "pt-BR" are not.
        if (code == QLatin1String(kCodes[i])) {
            return static_cast<Language>(i);
        }
    }
    return std::nullopt;
}

AppLocalizations::AppLocalizations(Language language)
    : m_language(language), m_localeName(languageCode(language)) {}

QString AppLocalizations::text(TextKey key) const {
    const QStringView view = l10n::kTexts[static_cast<int>(m_language)][static_cast<int>(key)];
    // fromRawData points into the table without copying, which is valid because the tables live as
    // long as the program.
    return QString::fromRawData(view.data(), view.size());
}

QString AppLocalizations::message(MessageKey key, std::initializer_list<MessageArg> args) const {
    const int index = static_cast<int>(key);
    // The span refers to the caller's initializer list, which lives only for the duration of the
    // call.
    return l10n::formatMessage(m_language, l10n::kMessages[static_cast<int>(m_language)][index],
                               l10n::kMessageSpecs[index],
                               std::span<const MessageArg>(args.begin(), args.size()));
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    // An unsupported locale becomes the value 6, one past pt, which matches no case and falls
    // through to the throw.
    switch (supportedLanguage(locale).value_or(static_cast<Language>(kLanguageCount))) {
    case Language::de:
        return std::make_unique<AppLocalizationsDe>();
    case Language::en:
        return std::make_unique<AppLocalizationsEn>();
    case Language::es:
        return std::make_unique<AppLocalizationsEs>();
    case Language::fr:
        return std::make_unique<AppLocalizationsFr>();
    case Language::it:
        return std::make_unique<AppLocalizationsIt>();
    case Language::pt:
        return std::make_unique<AppLocalizationsPt>();
    }
    throw AppError(QStringLiteral("unsupported_locale"),
                   QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                                  "This is likely an issue with the localizations generation tool. Please "
                                  "report it, together with the configuration of the catalogue compiler "
                                  "that was used.")
                       .arg(locale.name()));
}

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) const {
    // Uses the same resolution as lookupAppLocalizations, so a locale accepted here does not reach
    // its throw.
    return supportedLanguage(locale).has_value();
}

} // namespace kelvory
