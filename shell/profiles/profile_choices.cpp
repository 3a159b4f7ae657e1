#include "shell/profiles/profile_choices.h"

#include <algorithm>

namespace kelvory {

const std::array<ProfileIconChoice, 12>& profileIconChoices() {
    static const std::array<ProfileIconChoice, 12> choices{{
        {59124, IconGlyph{0xe943}, &AppLocalizations::profileIconWork}, // work outline
        {61703, IconGlyph{0xe88a}, &AppLocalizations::profileIconHome}, // home outlined
        {58519, icons::personOutline, &AppLocalizations::profileIconPerson},
        {62268, IconGlyph{0xe80c}, &AppLocalizations::profileIconSchool},   // school outlined
        {62410, IconGlyph{0xea28}, &AppLocalizations::profileIconGames},    // sports esports outlined
        {62333, IconGlyph{0xf1cc}, &AppLocalizations::profileIconShopping}, // shopping bag outlined
        {61510, icons::familyRestroom, &AppLocalizations::profileIconFamily},
        {61886, IconGlyph{0xf109}, &AppLocalizations::profileIconHealth},       // medical services outlined
        {62262, IconGlyph{0xe2eb}, &AppLocalizations::profileIconSavings},      // savings outlined
        {61573, IconGlyph{0xe539}, &AppLocalizations::profileIconTravel},       // flight outlined
        {62085, IconGlyph{0xe91d}, &AppLocalizations::profileIconPets},         // pets outlined
        {62633, IconGlyph{0xea70}, &AppLocalizations::profileIconVolunteering}, // volunteer activism outlined
    }};
    return choices;
}

const std::array<QRgb, 10>& profileColorChoices() {
    static const std::array<QRgb, 10> colors{0xFF2196F3, 0xFF4CAF50, 0xFFF44336, 0xFFFF9800, 0xFF9C27B0,
                                             0xFF009688, 0xFFE91E63, 0xFF795548, 0xFF607D8B, 0xFFFFC107};
    return colors;
}

const std::array<QString (AppLocalizations::*)() const, 10>& profileColorNames() {
    static const std::array<QString (AppLocalizations::*)() const, 10> names{
        &AppLocalizations::profileColorBlue,     &AppLocalizations::profileColorGreen,
        &AppLocalizations::profileColorRed,      &AppLocalizations::profileColorOrange,
        &AppLocalizations::profileColorPurple,   &AppLocalizations::profileColorTeal,
        &AppLocalizations::profileColorPink,     &AppLocalizations::profileColorBrown,
        &AppLocalizations::profileColorBlueGrey, &AppLocalizations::profileColorAmber};
    return names;
}

IconGlyph profileIconFor(qint64 codePoint) {
    for (const ProfileIconChoice& choice : profileIconChoices()) {
        if (choice.codePoint == codePoint) {
            return choice.glyph;
        }
    }
    return profileIconChoices()[2].glyph;
}

QString profileSummary(const VaultProfile& profile, const AppLocalizations& l) {
    QStringList parts{l.foldersCount(profile.folderIds.size())};
    if (profile.includeNoFolder) {
        parts << l.includesNoFolder();
    }
    if (profile.includeOrgs) {
        parts << l.includesOrganizations();
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

QList<VaultFolder> sortedVaultFolders(QList<VaultFolder> folders) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const VaultFolder& a, const VaultFolder& b) { return a.name < b.name; });
    return folders;
}

QHash<QString, VaultFolder> vaultFoldersById(const QList<VaultFolder>& folders) {
    QHash<QString, VaultFolder> byId;
    for (const VaultFolder& folder : folders) {
        byId.insert(folder.id, folder);
    }
    return byId;
}

} // namespace kelvory
