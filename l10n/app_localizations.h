#pragma once

#include "l10n/catalogue_keys.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>

class QObject;

namespace kelvory {

// The catalogue's languages, in the order of the supported locales and of the lookup.
enum class Language : std::uint8_t { de, en, es, fr, it, pt };
inline constexpr int kLanguageCount = 6;

// "de", "en", "es", "fr", "it" or "pt".
QString languageCode(Language language);
// The language of a bare code among the six, else none.
std::optional<Language> languageFromCode(const QString& code);

// One argument of a message: a text, or an integer (also a count).
using MessageArg = std::variant<qint64, QString>;

// The text catalogue of one language. Every language answers every key: one operation per
// plain text and one per message (generated from the tables under l10n/texts). Instances
// are immutable and hold nothing but their language, so one may be kept and read anywhere on the
// UI thread.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // The catalogue of the nearest LocalizationScope above context (the context itself, an
    // ancestor, or a scope that is a direct child of either), else the application-wide scope
    // (a direct child of the application object), else English.
    static std::shared_ptr<const AppLocalizations> of(const QObject* context);

    // The canonical language code the instance was created with.
    const QString& localeName() const { return m_localeName; }
    Language catalogueLanguage() const { return m_language; }

    // A plain text: a constant of the program, returned without allocating.
    QString text(TextKey key) const;
    // A message formed from its template and the arguments in the message's parameter order.
    QString message(MessageKey key, std::initializer_list<MessageArg> args) const;

#include "l10n/app_localizations_accessors.inc"

protected:
    explicit AppLocalizations(Language language);

private:
    Language m_language;
    QString m_localeName;
};

// A new catalogue for the locale's normalised language code; region, script and variant are
// ignored. Any code other than the six throws AppError "unsupported_locale" whose message
// names the locale.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);

} // namespace kelvory
