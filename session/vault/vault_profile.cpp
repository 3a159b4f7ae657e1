#include "session/vault/vault_profile.h"

#include "platform/app_error.h"
#include "platform/bounded_json.h"

#include <algorithm>
#include <cmath>

namespace kelvory {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw AppError(QStringLiteral("invalid_profile_json"), what);
}

QString text(const nlohmann::ordered_json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        fail(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    }
    return QString::fromStdString(it->get<std::string>());
}

qint64 truncatedNumber(const nlohmann::ordered_json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) {
        fail(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d)) {
            fail(QStringLiteral("\"%1\" is not finite").arg(QLatin1String(key)));
        }
        return static_cast<qint64>(std::trunc(d));
    }
    return it->get<qint64>();
}

bool flag(const nlohmann::ordered_json& j, const char* key, bool absent) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return absent;
    }
    if (!it->is_boolean()) {
        fail(QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(key)));
    }
    return it->get<bool>();
}

} // namespace

bool VaultProfile::admits(const std::optional<QString>& folderId,
                          const std::optional<QString>& organizationId) const {
    if (organizationId) {
        return includeOrgs;
    }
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
    p.id = text(j, "id");
    p.name = text(j, "name");
    p.iconCodePoint = truncatedNumber(j, "iconCodePoint");
    p.colorValue = truncatedNumber(j, "colorValue");
    const auto folders = j.find("folderIds");
    if (folders != j.end() && !folders->is_null()) {
        if (!folders->is_array()) {
            fail(QStringLiteral("\"folderIds\" is not an array"));
        }
        for (const auto& f : *folders) {
            if (!f.is_string()) {
                fail(QStringLiteral("\"folderIds\" holds a value that is not a text"));
            }
            p.folderIds.insert(QString::fromStdString(f.get<std::string>()));
        }
    }
    p.includeNoFolder = flag(j, "includeNoFolder", false);
    p.includeOrgs = flag(j, "includeOrgs", true);
    return p;
}

QString profilesToJson(const QList<VaultProfile>& profiles) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& p : profiles) {
        arr.push_back(profileToJson(p));
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["profiles"] = std::move(arr);
    return QString::fromStdString(root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QList<VaultProfile> parseProfilesJson(const QString& text) {
    QList<VaultProfile> out;
    if (text.isEmpty()) {
        return out;
    }
    nlohmann::ordered_json root;
    try {
        root = parseBoundedOrderedJson(text.toStdString());
    } catch (const AppError&) {
        fail(QStringLiteral("the stored profiles are not a JSON object"));
    }
    if (!root.is_object()) {
        fail(QStringLiteral("the stored profiles are not a JSON object"));
    }
    const auto it = root.find("profiles");
    if (it == root.end() || it->is_null()) {
        return out;
    }
    if (!it->is_array()) {
        fail(QStringLiteral("\"profiles\" is not an array"));
    }
    for (const auto& p : *it) {
        out << profileFromJson(p);
    }
    return out;
}

std::optional<VaultProfile> findActiveProfile(const VaultProfiles& state) {
    if (!state.activeProfileId) {
        return std::nullopt;
    }
    const auto it = std::find_if(state.profiles.begin(), state.profiles.end(),
                                 [&](const VaultProfile& p) { return p.id == *state.activeProfileId; });
    return it == state.profiles.end() ? std::nullopt : std::optional<VaultProfile>(*it);
}

} // namespace kelvory
