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
inline constexpr IconGlyph input{0xe890};
inline constexpr IconGlyph language{0xe894};
inline constexpr IconGlyph star{0xe838};
inline constexpr IconGlyph folderOpen{0xe2c8};
inline constexpr IconGlyph folderOff{0xeb83};
inline constexpr IconGlyph expandLess{0xe5ce};
inline constexpr IconGlyph expandMore{0xe5cf};
inline constexpr IconGlyph moreVert{0xe5d4};
inline constexpr IconGlyph deleteIcon{0xe872};
inline constexpr IconGlyph deleteForever{0xe92b};
inline constexpr IconGlyph restore{0xe8b3};
inline constexpr IconGlyph cloudOff{0xe2c1};
inline constexpr IconGlyph logout{0xe9ba};
inline constexpr IconGlyph timer{0xe425};
inline constexpr IconGlyph densitySmall{0xeba8};
inline constexpr IconGlyph densityMedium{0xeb9e};
inline constexpr IconGlyph menu{0xe5d2};
inline constexpr IconGlyph forwardSmall{0xe5e1};
inline constexpr IconGlyph checkBox{0xe834};
inline constexpr IconGlyph checkBoxBlank{0xe835};
} // namespace vaultIcons

// Every item type in the order of the type filters and the chooser.
inline constexpr CipherType kAllCipherTypes[] = {CipherType::login, CipherType::secureNote, CipherType::card,
                                                 CipherType::identity, CipherType::sshKey};

// The theme's muted text colour (on-surface variant).
QColor mutedColor();

} // namespace kelvory
