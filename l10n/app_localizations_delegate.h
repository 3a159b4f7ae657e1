#pragma once

#include "l10n/app_localizations.h"

#include <QLocale>

#include <memory>

namespace kelvory {

// The delegate the root app registers for the catalogue.
class AppLocalizationsDelegate {
public:
    bool isSupported(const QLocale& locale) const;
    // Completes at once: nothing is read from files.
    std::unique_ptr<AppLocalizations> load(const QLocale& locale) const {
        return lookupAppLocalizations(locale);
    }
    bool shouldReload(const AppLocalizationsDelegate&) const { return false; }
};

} // namespace kelvory
