#pragma once

#include "platform/codecs.h"
#include "tests/support/fake_vault_server.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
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
// answered with a new id; the nth create of either kind is refused when told, and the nth
// item create is kept but its answer cut off when told. With a sync reply given, "/api/sync"
// answers it with the folders and items kept so far added.
struct CreatesKept {
    int refuseItemAt = 0;   // 1-based count of item creates; 0: accept all
    int refuseFolderAt = 0; // the same for folders
    int cutItemAt = 0;      // kept, then the connection closed without an answer
    int itemPosts = 0;
    int folderPosts = 0;
    std::vector<nlohmann::json> acceptedItems;
    std::map<std::string, std::string> folderNames; // server id -> encrypted name

    void serveCreatesOn(FakeVaultServer& server, std::optional<nlohmann::json> syncReply = std::nullopt) {
        if (syncReply) {
            server.route(QStringLiteral("GET"), QStringLiteral("/api/sync"),
                         [this, reply = std::move(*syncReply)](const RecordedRequest&) {
                             nlohmann::json out = reply;
                             for (const auto& [id, name] : folderNames) {
                                 out["folders"].push_back({{"id", id},
                                                           {"name", name},
                                                           {"revisionDate", "2026-02-01T00:00:00.000Z"}});
                             }
                             for (const auto& item : acceptedItems) {
                                 out["ciphers"].push_back(item);
                             }
                             return FakeReply::json(200, out);
                         });
        }
        server.route(QStringLiteral("POST"), QStringLiteral("/api/ciphers"),
                     [this](const RecordedRequest& r) {
                         if (++itemPosts == refuseItemAt) {
                             return FakeReply::json(500, {{"message", "refused"}});
                         }
                         nlohmann::json cipher = r.json();
                         cipher["id"] = "srv-item-" + std::to_string(itemPosts);
                         cipher["revisionDate"] = "2026-02-01T00:00:00.000Z";
                         acceptedItems.push_back(cipher);
                         if (itemPosts == cutItemAt) {
                             FakeReply cut;
                             cut.close = true;
                             return cut;
                         }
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
