#pragma once

#include "l10n/app_localizations.h"

namespace kelvory {

// The catalogue of one of the six languages; lookupAppLocalizations picks among them.
template <Language L> class LanguageCatalogue final : public AppLocalizations {
public:
    LanguageCatalogue() : AppLocalizations(L) {}
};

using AppLocalizationsDe = LanguageCatalogue<Language::de>;
using AppLocalizationsEn = LanguageCatalogue<Language::en>;
using AppLocalizationsEs = LanguageCatalogue<Language::es>;
using AppLocalizationsFr = LanguageCatalogue<Language::fr>;
using AppLocalizationsIt = LanguageCatalogue<Language::it>;
using AppLocalizationsPt = LanguageCatalogue<Language::pt>;

} // namespace kelvory
