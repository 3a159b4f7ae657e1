/*
 * Shares fixtures between the catalogue tests: the accessor table, a catalogue built from its
 * language, and two language lists. The table and lists are built on first call and handed out by
 * const reference.
 */
#pragma once

#include "l10n/app_localizations.h"

#include <QString>

#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kelvory::test {

struct TextAccessor {
    const char* key;
    // A pointer to member, so one entry can read the same text from two catalogues.
    QString (AppLocalizations::*get)() const;
};

// Every plain-text accessor of the catalogue, by key.
inline const std::vector<TextAccessor>& textAccessors() {
    static const std::vector<TextAccessor> all = {
#include "l10n/catalogue_text_accessors.inc"
    };
    return all;
}

inline std::unique_ptr<AppLocalizations> catalogue(Language language) {
    return lookupAppLocalizations(QLocale(languageCode(language)));
}

inline const std::vector<Language>& allLanguages() {
    static const std::vector<Language> all = {Language::de, Language::en, Language::es,
                                              Language::fr, Language::it, Language::pt};
    return all;
}

inline const std::vector<Language>& translatedLanguages() {
    // Without English, which the scope test starts in, each entry means one change.
    static const std::vector<Language> all = {Language::de, Language::es, Language::fr, Language::it,
                                              Language::pt};
    return all;
}

} // namespace kelvory::test
