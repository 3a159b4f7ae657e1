#pragma once

#include "platform/codecs.h"
#include "tests/support/fake_vault_server.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace kelvory::test {

// An access token that names its user, as the migration journal reads it (never verified).
inline QString accessTokenFor(const QString& subject) {
    const auto part = [](const nlohmann::json& j) {
        return codec::base64UrlEncode(QByteArray::fromStdString(j.dump()), false);
    };
    return part({{"alg", "none"}}) + "." + part({{"sub", subject.toStdString()}}) + ".sig";
}

// The side of a vault server that creates folders and items: each create is kept and
// answered with a new id; the nth create of either kind is refused when told.
struct CreatesKept {
    int refuseItemAt = 0;   // 1-based count of item creates; 0: accept all
    int refuseFolderAt = 0; // the same for folders
    int itemPosts = 0;
    int folderPosts = 0;
    std::vector<nlohmann::json> acceptedItems;
    std::map<std::string, std::string> folderNames; // server id -> encrypted name

    void serveCreatesOn(FakeVaultServer& server) {
        server.route(QStringLiteral("POST"), QStringLiteral("/api/ciphers"),
                     [this](const RecordedRequest& r) {
                         if (++itemPosts == refuseItemAt) {
                             return FakeReply::json(500, {{"message", "refused"}});
                         }
                         nlohmann::json cipher = r.json();
                         cipher["id"] = "srv-item-" + std::to_string(itemPosts);
                         cipher["revisionDate"] = "2026-02-01T00:00:00.000Z";
                         acceptedItems.push_back(cipher);
                         return FakeReply::json(200, cipher);
                     });
        server.route(QStringLiteral("POST"), QStringLiteral("/api/folders"),
                     [this](const RecordedRequest& r) {
                         if (++folderPosts == refuseFolderAt) {
                             return FakeReply::json(500, {{"message", "refused"}});
                         }
                         const std::string id = "srv-folder-" + std::to_string(folderPosts);
                         folderNames[id] = r.json().at("name").get<std::string>();
                         return FakeReply::json(200, {{"id", id}, {"name", r.json().at("name")}});
                     });
    }
};

} // namespace kelvory::test
