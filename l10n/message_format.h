#pragma once

#include "l10n/app_localizations.h"
#include "l10n/catalogue_tables.h"

#include <QStringView>

#include <span>

namespace kelvory::l10n {

// Forms a catalogue message from its ICU MessageFormat template: literal text as it stands,
// a text argument unchanged, an integer in plain decimal digits (no grouping), "#" as the
// count's digits, "{count, number, ::compact-short}" in the language's short compact form,
// and a plural by "=0" first, then the language's CLDR category of the count (a category
// without a form of its own takes "other"). Arguments are matched to the parameters by
// position. Never fails: a template the build-time check would refuse comes back unchanged.
QString formatMessage(Language language, QStringView pattern, const MessageSpec& spec,
                      std::span<const MessageArg> args);

// The short compact form of a number in the language, as ICU writes it.
QString compactNumber(Language language, qint64 value);

} // namespace kelvory::l10n
