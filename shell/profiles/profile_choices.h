// - `profileIconChoices` (the code point stored with a profile, which names the icon as stored
//   profiles do: 59124 work outline, 61703 home outlined, 58519 person outline, …; and the glyph of
//   the installed icon font drawn for it), `profileColorChoices`, `profileIconFor` (person outline
//   for any other code point), `profileSummary`, `sortedVaultFolders`, `vaultFoldersById`.
// - `VaultProfileSwitcher` (pill, menu "__all__" / ids / "__manage__", `selectProfileFromMenu`).
// - `VaultProfilesScreen` with `VaultProfileTile` (summary, folder chips and the "+n" chip of ids
//   without a folder) and the delete question.
// - `VaultProfileEditor` (`ProfileIconTile`, `ProfileColorDot`; nothing stored before Save; an icon
//   or colour not offered stays unless another is chosen; a failed save shows its text).
#pragma once

#include "core/vault_item.h"
#include "kit/icons.h"
#include "l10n/app_localizations.h"

#include "session/vault/vault_profile.h"

#include <QHash>
#include <QList>
#include <QRgb>
#include <QString>

#include <array>

namespace kelvory {

// One icon a profile may have: the code point stored with the profile and the glyph drawn for it
// (the app's icon font has the filled forms only).
struct ProfileIconChoice {
    qint64 codePoint;
    IconGlyph glyph;
    QString (AppLocalizations::*name)() const; // what a screen reader calls it
};

// The twelve icons offered, in order; the first (work outline) is a new profile's.
const std::array<ProfileIconChoice, 12>& profileIconChoices();
// The ten colours offered (ARGB), in order; the first (blue) is a new profile's.
const std::array<QRgb, 10>& profileColorChoices();
// The names of those colours, in the same order.
const std::array<QString (AppLocalizations::*)() const, 10>& profileColorNames();

// The glyph of a stored code point; any code point not offered draws the person-outline icon.
IconGlyph profileIconFor(qint64 codePoint);

// "3 folders · includes no-folder · includes organizations".
QString profileSummary(const VaultProfile& profile, const AppLocalizations& l);
// The folders of the loaded vault by name, in plain code-unit order (case-sensitive).
QList<VaultFolder> sortedVaultFolders(QList<VaultFolder> folders);
QHash<QString, VaultFolder> vaultFoldersById(const QList<VaultFolder>& folders);

} // namespace kelvory
