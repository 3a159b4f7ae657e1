/*
 * Turns profiles into JSON text and back, decides which entries a profile lets through, and picks
 * the active profile out of a list. Writing and reading mirror each other: the list functions wrap
 * or unwrap the root object and hand each element to the single-profile functions, so a new field
 * has to be added to both of those. Nothing here keeps state between calls, and a malformed
 * profile surfaces as an exception rather than being skipped.
 */
#include "session/vault/vault_profile.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/json_reader.h"

#include <algorithm>
#include <limits>

namespace kelvory {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw AppError(QStringLiteral("invalid_profile_json"), what);
}

constexpr JsonReader kProfileRead("invalid_profile_json");

// The icon and colour were written as numbers that may carry a fraction; it is cut off.
qint64 truncatedNumber(const nlohmann::ordered_json& j, const char* key) {
    const auto v =
        kProfileRead.optTruncated(JsonReader::member(j, key), key, std::numeric_limits<qint64>::min(),
                                  std::numeric_limits<qint64>::max());
    if (!v) {
        kProfileRead.fail(key, "is missing");
    }
    return *v;
}

} // namespace

bool VaultProfile::admits(const std::optional<QString>& folderId,
                          const std::optional<QString>& organizationId) const {
    // Organisation membership is decided first and alone: an entry with both an organisation and a
    // folder follows includeOrgs, even when its folder is missing from folderIds.
    if (organizationId) {
        return includeOrgs;
    }
    // An empty folder id counts as no folder, so it falls through to includeNoFolder just as an
    // absent one does.
    if (folderId && !folderId->isEmpty()) {
        return folderIds.contains(*folderId);
    }
    return includeNoFolder;
}

nlohmann::ordered_json profileToJson(const VaultProfile& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = p.id.toStdString();
    j["name"] = p.name.toStdString();
    j["iconCodePoint"] = p.iconCodePoint;
    j["colorValue"] = p.colorValue;
    // QSet iterates in no defined order; sorting a copy makes equal profiles give identical text.
    QStringList folders(p.folderIds.begin(), p.folderIds.end());
    folders.sort();
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (const auto& f : folders) {
        ids.push_back(f.toStdString());
    }
    j["folderIds"] = std::move(ids);
    j["includeNoFolder"] = p.includeNoFolder;
    j["includeOrgs"] = p.includeOrgs;
    return j;
}

VaultProfile profileFromJson(const nlohmann::ordered_json& j) {
    if (!j.is_object()) {
        fail(QStringLiteral("a profile is not an object"));
    }
    VaultProfile p;
    p.id = kProfileRead.text(j, "id");
    p.name = kProfileRead.text(j, "name");
    p.iconCodePoint = truncatedNumber(j, "iconCodePoint");
    p.colorValue = truncatedNumber(j, "colorValue");
    for (const QString& f : kProfileRead.texts(j, "folderIds")) {
        p.folderIds.insert(f);
    }
    // An absent flag takes the same default as the struct's member; keep the two in step.
    p.includeNoFolder = kProfileRead.optBool(j, "includeNoFolder").value_or(false);
    p.includeOrgs = kProfileRead.optBool(j, "includeOrgs").value_or(true);
    return p;
}

QString profilesToJson(const QList<VaultProfile>& profiles) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& p : profiles) {
        arr.push_back(profileToJson(p));
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["profiles"] = std::move(arr);
    // The replace handler substitutes invalid UTF-8 where the default one would throw; -1 keeps
    // the text on one line.
    return QString::fromStdString(root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QList<VaultProfile> parseProfilesJson(const QString& text) {
    QList<VaultProfile> out;
    if (text.isEmpty()) {
        return out;
    }
    nlohmann::ordered_json root;
    try {
        // The parser's own AppError is swapped for this one, so unparsable text and a root of the
        // wrong kind report the same code.
        root = parseBoundedOrderedJson(text.toStdString());
    } catch (const AppError&) {
        fail(QStringLiteral("the stored profiles are not a JSON object"));
    }
    if (!root.is_object()) {
        fail(QStringLiteral("the stored profiles are not a JSON object"));
    }
    if (const auto* list = kProfileRead.optArray(root, "profiles")) {
        for (const auto& p : *list) {
            // One bad profile throws out of the loop, and those already read are dropped with the
            // local list.
            out << profileFromJson(p);
        }
    }
    return out;
}

std::optional<VaultProfile> findActiveProfile(const VaultProfiles& state) {
    if (!state.activeProfileId) {
        return std::nullopt;
    }
    // An active id that matches no profile gives nullopt, the same as having none set; a match is
    // returned as a copy.
    const auto it = std::find_if(state.profiles.begin(), state.profiles.end(),
                                 [&](const VaultProfile& p) { return p.id == *state.activeProfileId; });
    return it == state.profiles.end() ? std::nullopt : std::optional<VaultProfile>(*it);
}

} // namespace kelvory
