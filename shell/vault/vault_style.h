#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "kit/item_type.h"
#include "l10n/app_localizations.h"

#include "platform/failure.h"

#include <QColor>
#include <QString>

namespace kelvory {

// The glyphs of the vault home that the kit does not name.
namespace vaultIcons {
inline constexpr IconGlyph cloudOff{0xe2c1};
inline constexpr IconGlyph densitySmall{0xeba8};
inline constexpr IconGlyph densityMedium{0xeb9e};
inline constexpr IconGlyph forwardSmall{0xe5e1};
} // namespace vaultIcons

// Every item type in the order of the type filters and the chooser.
inline constexpr CipherType kAllCipherTypes[] = {CipherType::login, CipherType::secureNote, CipherType::card,
                                                 CipherType::identity, CipherType::sshKey};

// The theme's muted text colour (on-surface variant).
QColor mutedColor();

} // namespace kelvory
