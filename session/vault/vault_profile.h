#pragma once

#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kelvory {

// A named view of the server vault: which folders it admits, and whether items without a
// folder and items of organisations belong to it. Local only; the server knows nothing of it.
struct VaultProfile {
    QString id;
    QString name;
    qint64 iconCodePoint = 0;
    qint64 colorValue = 0; // 32-bit ARGB
    QSet<QString> folderIds;
    bool includeNoFolder = false;
    bool includeOrgs = true;

    // Whether a list entry with this folder and organisation belongs to the profile.
    bool admits(const std::optional<QString>& folderId, const std::optional<QString>& organizationId) const;
    bool operator==(const VaultProfile&) const = default;
};

struct VaultProfiles {
    QList<VaultProfile> profiles; // creation order
    std::optional<QString> activeProfileId;
};

// Keys in the order "id", "name", "iconCodePoint", "colorValue", "folderIds",
// "includeNoFolder", "includeOrgs". Folder ids are written in a stable (sorted) order.
nlohmann::ordered_json profileToJson(const VaultProfile& profile);
// Throws AppError("invalid_profile_json") for values of the wrong kind.
VaultProfile profileFromJson(const nlohmann::ordered_json& json);

// {"profiles":[...]}; the active id is not part of it.
QString profilesToJson(const QList<VaultProfile>& profiles);
// The empty text gives no profiles; otherwise it must be an object whose "profiles", when
// present and not null, is an array of profile objects. Throws AppError otherwise.
QList<VaultProfile> parseProfilesJson(const QString& text);

std::optional<VaultProfile> findActiveProfile(const VaultProfiles& state);

} // namespace kelvory
