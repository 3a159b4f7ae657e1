// The marks of an item's type shared by the vault home, the item view and the editor:
// `itemTypeColor`, `itemTypeIcon`, `itemTypeName`, `itemTypePluralLabel` ("Logins"), and the chips
// `ItemTypeChip` and `OrganizationBadge` (their own headers; `organizationLabel`: the first
// collection of the item's organisation, else "Organization"); kit links the vault core for
// `CipherType` and `VaultCollection`.
#pragma once

#include "core/vault_item.h"
#include "kit/color_scheme.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include <QColor>
#include <QString>

namespace kelvory {

// The marks of an item's type that rows, headers, choosers and the editor share.
QColor itemTypeColor(CipherType type, const ColorScheme& scheme);
QColor itemTypeColor(CipherType type); // in the theme shown
IconGlyph itemTypeIcon(CipherType type);
// The singular type name ("Login", "Secure note", …).
QString itemTypeName(CipherType type, const AppLocalizations& l);
// The filter and chooser label ("Logins", "Secure notes", …).
QString itemTypePluralLabel(CipherType type, const AppLocalizations& l);

} // namespace kelvory
