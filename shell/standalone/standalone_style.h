#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include <QString>

namespace kelvory {

// The glyphs of the standalone screens that the kit does not name.
namespace standaloneIcons {
inline constexpr IconGlyph allInclusive{0xeb3d};
} // namespace standaloneIcons

// The four types a standalone item can be created as, in the sidebar's and the chooser's order
// (SSH keys are listed, never offered).
inline constexpr CipherType kStandaloneTypes[] = {CipherType::login, CipherType::secureNote, CipherType::card,
                                                  CipherType::identity};

} // namespace kelvory
