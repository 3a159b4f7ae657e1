#pragma once

#include "l10n/app_localizations.h"

#include <QLocale>
#include <QObject>

#include <memory>
#include <optional>

namespace kelvory {

// Holds the catalogue of the current language for everything beneath it (see
// AppLocalizations::of). The root app makes one a direct child of the application object and
// calls update() whenever the stored language preference or the system's locale changes; the
// scope then replaces its catalogue and emits changed(), and screens read their texts afresh,
// so a language change needs no restart.
class LocalizationScope : public QObject {
    Q_OBJECT
public:
    // Starts in English until the first update().
    explicit LocalizationScope(QObject* parent = nullptr);

    // The scope AppLocalizations::of reads for context (see there), else none.
    static LocalizationScope* nearest(const QObject* context);

    std::shared_ptr<const AppLocalizations> localizations() const { return m_localizations; }
    Language language() const { return m_localizations->catalogueLanguage(); }

    // Runs the language choice again (resolveLanguage) and loads the catalogue through the
    // delegate; emits changed() when the language differs from the current one.
    void update(const std::optional<QString>& storedPreference, const std::optional<QLocale>& systemLocale);

signals:
    void changed();

private:
    std::shared_ptr<const AppLocalizations> m_localizations;
};

} // namespace kelvory
