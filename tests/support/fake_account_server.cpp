#include "tests/support/fake_account_server.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace kelvory::test {

namespace {

FakeReply unauthorised() {
    return FakeReply::json(401, {{"message", "Unauthorized"}});
}

// The path as the server sees a request for the id: percent-encoded as the client sends it,
// then read back the way the server's URL reads it.
QString idPath(const QString& prefix, const QString& id) {
    QUrl url;
    url.setPath(prefix + QString::fromLatin1(QUrl::toPercentEncoding(id)), QUrl::StrictMode);
    return url.path();
}

std::string nowText() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

} // namespace

FakeAccountServer::FakeAccountServer(FakeVaultServer& server, QString accessToken)
    : m_server(server), m_token(std::move(accessToken)) {
    m_server.route("GET", "/api/devices", [this](const RecordedRequest& r) {
        return authorised(r) ? FakeReply::json(200, {{"data", deviceList(r)}}) : unauthorised();
    });
    m_server.route("GET", "/api/devices/me/status", [this](const RecordedRequest& r) {
        const auto it = ownDevice(r);
        if (it == m_devices.end()) {
            return FakeReply::json(404, {{"message", "Device not found"}});
        }
        const nlohmann::json& d = it->second;
        const bool pending = d.value("wipeRequestedAt", nlohmann::json()).is_string() &&
                             !d.value("wipeAcknowledgedAt", nlohmann::json()).is_string();
        return FakeReply::json(200, {{"wipeRequired", pending},
                                     {"wipeRequestedAt", d.value("wipeRequestedAt", nlohmann::json())}});
    });
    m_server.route("POST", "/api/devices/me/wipe-ack", [this](const RecordedRequest& r) {
        const auto it = ownDevice(r);
        if (it == m_devices.end()) {
            return FakeReply::json(404, {{"message", "Device not found"}});
        }
        it->second["wipeAcknowledgedAt"] = nowText();
        return FakeReply::empty(200);
    });
    m_server.route("GET", "/api/audit", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const QUrlQuery query(r.query);
        const int page = std::max(1, query.queryItemValue(QStringLiteral("page")).toInt());
        const int size =
            auditPageSize.value_or(std::max(1, query.queryItemValue(QStringLiteral("pageSize")).toInt()));
        const std::string action = query.queryItemValue(QStringLiteral("action")).toStdString();
        std::vector<nlohmann::json> matching;
        for (auto it = m_auditEvents.rbegin(); it != m_auditEvents.rend(); ++it) {
            if (action.empty() || it->value("action", nlohmann::json()) == action) {
                matching.push_back(*it);
            }
        }
        nlohmann::json items = nlohmann::json::array();
        for (std::size_t i = std::size_t(page - 1) * size;
             i < matching.size() && items.size() < std::size_t(size); ++i) {
            items.push_back(matching[i]);
        }
        return FakeReply::json(
            200, {{"success", true},
                  {"data",
                   {{"items", items}, {"totalCount", matching.size()}, {"page", page}, {"pageSize", size}}}});
    });
    m_server.route("GET", "/api/webauthn/credentials", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        return FakeReply::json(200, {{"success", true}, {"data", {{"credentials", m_passkeys}}}});
    });
    m_server.route("GET", "/api/emergency-access", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        nlohmann::json list = nlohmann::json::array();
        for (const QString& id : m_grantOrder) {
            list.push_back(m_grants.at(id));
        }
        return FakeReply::json(200, {{"Data", list}});
    });
    m_server.route("POST", "/api/emergency-access", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const nlohmann::json body = r.json();
        if (!body.is_object() || !body["GranteeEmail"].is_string() ||
            !body["WaitTimeDays"].is_number_integer()) {
            return FakeReply::json(400, {{"message", "invalid invitation"}});
        }
        ++m_invitations;
        const QString id = QStringLiteral("ea-%1").arg(m_invitations);
        nlohmann::json grant = {{"Id", id.toStdString()},
                                {"GranteeName", body["GranteeName"]},
                                {"GranteeEmail", body["GranteeEmail"]},
                                {"AccessType", body["AccessType"] == "Takeover" ? 1 : 0},
                                {"WaitTimeDays", body["WaitTimeDays"]},
                                {"Status", 0}};
        addGrant(grant);
        return FakeReply::json(200,
                               {{"Access", grant}, {"Token", "invite-" + std::to_string(m_invitations)}});
    });
    routeSecrets();
}

bool FakeAccountServer::authorised(const RecordedRequest& r) const {
    if (authorise) {
        return authorise(r);
    }
    return r.header("Authorization") == QStringLiteral("Bearer ") + m_token;
}

std::map<QString, nlohmann::json>::iterator FakeAccountServer::ownDevice(const RecordedRequest& r) {
    const auto id = r.header("X-Kelvory-Device-Id");
    return std::find_if(m_devices.begin(), m_devices.end(), [&id](const auto& entry) {
        return id && entry.second.value("deviceIdentifier", std::string()) == id->toStdString();
    });
}

nlohmann::json FakeAccountServer::deviceList(const RecordedRequest& r) const {
    const auto current = r.header("X-Kelvory-Device-Id");
    nlohmann::json list = nlohmann::json::array();
    for (const QString& id : m_deviceOrder) {
        nlohmann::json d = m_devices.at(id);
        d["isCurrent"] = current && d.value("deviceIdentifier", std::string()) == current->toStdString();
        list.push_back(d);
    }
    return list;
}

void FakeAccountServer::addDevice(nlohmann::json device) {
    const QString id = QString::fromStdString(device.at("id").get<std::string>());
    if (!hasDevice(id)) {
        m_deviceOrder.push_back(id);
    }
    m_devices[id] = std::move(device);
    routeDevice(id);
}

nlohmann::json FakeAccountServer::device(const QString& id) const {
    const auto it = m_devices.find(id);
    return it == m_devices.end() ? nlohmann::json() : it->second;
}

void FakeAccountServer::routeDevice(const QString& id) {
    const QString path = idPath(QStringLiteral("/api/devices/"), id);
    m_server.route("DELETE", path, [this, id](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        m_devices.erase(id);
        std::erase(m_deviceOrder, id);
        return FakeReply::empty(200);
    });
    m_server.route("POST", path + "/wipe", [this, id](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        nlohmann::json& d = m_devices.at(id);
        d["wipeRequestedAt"] = nowText();
        d["wipeAcknowledgedAt"] = nullptr;
        return FakeReply::json(200, d);
    });
    m_server.route("DELETE", path + "/wipe", [this, id](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        nlohmann::json& d = m_devices.at(id);
        d["wipeRequestedAt"] = nullptr;
        d["wipeAcknowledgedAt"] = nullptr;
        return FakeReply::json(200, d);
    });
}

void FakeAccountServer::addGrant(nlohmann::json grant) {
    const QString id = QString::fromStdString(grant.at("Id").get<std::string>());
    if (!hasGrant(id)) {
        m_grantOrder.push_back(id);
    }
    m_grants[id] = std::move(grant);
    routeGrant(id);
}

nlohmann::json FakeAccountServer::grant(const QString& id) const {
    const auto it = m_grants.find(id);
    return it == m_grants.end() ? nlohmann::json() : it->second;
}

void FakeAccountServer::routeGrant(const QString& id) {
    const QString path = idPath(QStringLiteral("/api/emergency-access/"), id);
    m_server.route("DELETE", path, [this, id](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        m_grants.erase(id);
        std::erase(m_grantOrder, id);
        return FakeReply::empty(200);
    });
    // A state change: the grant must be in the status the action needs.
    const auto change = [this, id](int from, int to) {
        return [this, id, from, to](const RecordedRequest& r) {
            if (!authorised(r)) {
                return unauthorised();
            }
            nlohmann::json& g = m_grants.at(id);
            if (g.value("Status", 0) != from) {
                return FakeReply::json(400, {{"message", "wrong status"}});
            }
            g["Status"] = to;
            return FakeReply::json(200, g);
        };
    };
    m_server.route("POST", path + "/approve", change(3, 4));
    m_server.route("POST", path + "/reject", change(3, 2));
    m_server.route("POST", path + "/confirm", [this, id](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const nlohmann::json body = r.json();
        nlohmann::json& g = m_grants.at(id);
        if (g.value("Status", 0) != 1 || !body.is_object() || !body["KeyEnvelope"].is_string()) {
            return FakeReply::json(400, {{"message", "cannot confirm"}});
        }
        g["Status"] = 2;
        g["HasKeyEnvelope"] = true;
        g["KeyEnvelope"] = body["KeyEnvelope"];
        return FakeReply::json(200, g);
    });
}

void FakeAccountServer::addAuditEvent(nlohmann::json event) {
    m_auditEvents.push_back(std::move(event));
}

void FakeAccountServer::addPasskey(nlohmann::json credential) {
    m_passkeys.push_back(std::move(credential));
}

void FakeAccountServer::SecretsCollection::put(nlohmann::json record) {
    const QString id = QString::fromStdString(record.at("Id").get<std::string>());
    if (records.count(id) == 0) {
        order.push_back(id);
    }
    records[id] = std::move(record);
}

void FakeAccountServer::SecretsCollection::erase(const QString& id) {
    records.erase(id);
    std::erase(order, id);
}

nlohmann::json
FakeAccountServer::SecretsCollection::list(const std::function<bool(const nlohmann::json&)>& keep) const {
    nlohmann::json out = nlohmann::json::array();
    for (const QString& id : order) {
        if (keep(records.at(id))) {
            out.push_back(records.at(id));
        }
    }
    return out;
}

nlohmann::json FakeAccountServer::SecretsCollection::get(const QString& id) const {
    const auto it = records.find(id);
    return it == records.end() ? nlohmann::json() : it->second;
}

void FakeAccountServer::routeSecrets() {
    const auto all = [](const nlohmann::json&) { return true; };
    m_server.route("GET", "/api/secrets/projects", [this, all](const RecordedRequest& r) {
        return authorised(r) ? FakeReply::json(200, {{"Data", m_projects.list(all)}}) : unauthorised();
    });
    m_server.route("POST", "/api/secrets/projects", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const nlohmann::json body = r.json();
        if (!body.is_object() || !body["Name"].is_string()) {
            return FakeReply::json(400, {{"message", "invalid project"}});
        }
        const std::string id = "proj-" + std::to_string(++m_projects.created);
        addSecretsProject(
            {{"Id", id}, {"Name", body["Name"]}, {"CreatedAt", nowText()}, {"UpdatedAt", nowText()}});
        return FakeReply::json(200, m_projects.get(QString::fromStdString(id)));
    });
    m_server.route("GET", "/api/secrets/items", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const QUrlQuery query(r.query);
        const bool filtered = query.hasQueryItem(QStringLiteral("projectId"));
        const std::string project =
            query.queryItemValue(QStringLiteral("projectId"), QUrl::FullyDecoded).toStdString();
        return FakeReply::json(200, {{"data", m_secrets.list([&](const nlohmann::json& secret) {
                                          return !filtered ||
                                                 secret.value("ProjectId", nlohmann::json()) == project;
                                      })}});
    });
    m_server.route("POST", "/api/secrets/items", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const nlohmann::json body = r.json();
        if (!body.is_object() || !body["Key"].is_string() || !body["Value"].is_string()) {
            return FakeReply::json(400, {{"message", "invalid secret"}});
        }
        const std::string id = "sec-" + std::to_string(++m_secrets.created);
        addSecretItem({{"Id", id},
                       {"ProjectId", body.value("ProjectId", nlohmann::json())},
                       {"Key", body["Key"]},
                       {"Value", body["Value"]},
                       {"Note", body.value("Note", nlohmann::json())},
                       {"CreatedAt", nowText()}});
        return FakeReply::json(200, m_secrets.get(QString::fromStdString(id)));
    });
    m_server.route("GET", "/api/secrets/machine-accounts", [this, all](const RecordedRequest& r) {
        return authorised(r) ? FakeReply::json(200, {{"data", m_machineAccounts.list(all)}}) : unauthorised();
    });
    m_server.route("POST", "/api/secrets/machine-accounts", [this](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const nlohmann::json body = r.json();
        if (!body.is_object() || !body["Name"].is_string() || !body["ProjectIds"].is_array()) {
            return FakeReply::json(400, {{"message", "invalid machine account"}});
        }
        const int n = ++m_machineAccounts.created;
        const std::string id = "ma-" + std::to_string(n);
        const std::string prefix = QStringLiteral("p%1").arg(n, 5, 10, QLatin1Char('0')).toStdString();
        addMachineAccount({{"Id", id},
                           {"Name", body["Name"]},
                           {"TokenPrefix", prefix},
                           {"ProjectIds", body["ProjectIds"]},
                           {"Disabled", false},
                           {"ExpiresAt", body.value("ExpiresAt", nlohmann::json())},
                           {"LastAccessedAt", nullptr}});
        nlohmann::json reply = m_machineAccounts.get(QString::fromStdString(id));
        reply["Token"] = "ky_sm_" + prefix + "_secret" + std::to_string(n);
        return FakeReply::json(200, reply);
    });
}

void FakeAccountServer::routeSecretsRecord(const QString& collection, const QString& id) {
    SecretsCollection& records = collection == QLatin1String("projects") ? m_projects
                                 : collection == QLatin1String("items")  ? m_secrets
                                                                         : m_machineAccounts;
    const QString path = idPath(QStringLiteral("/api/secrets/%1/").arg(collection), id);
    m_server.route("DELETE", path, [this, &records, id](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        if (&records == &m_projects) {
            const nlohmann::json owned = m_secrets.list([&](const nlohmann::json& secret) {
                return secret.value("ProjectId", nlohmann::json()) == id.toStdString();
            });
            for (const nlohmann::json& secret : owned) {
                m_secrets.erase(QString::fromStdString(secret["Id"].get<std::string>()));
            }
        }
        records.erase(id);
        return FakeReply::empty(200);
    });
    m_server.route("PUT", path, [this, &records, id](const RecordedRequest& r) {
        if (!authorised(r)) {
            return unauthorised();
        }
        const nlohmann::json body = r.json();
        if (records.records.count(id) == 0 || !body.is_object()) {
            return FakeReply::json(404, {{"message", "not found"}});
        }
        nlohmann::json& record = records.records.at(id);
        for (const auto& [key, value] : body.items()) {
            record[key] = value;
        }
        record["UpdatedAt"] = nowText();
        return FakeReply::json(200, record);
    });
}

void FakeAccountServer::addSecretsProject(nlohmann::json project) {
    const QString id = QString::fromStdString(project.at("Id").get<std::string>());
    m_projects.put(std::move(project));
    routeSecretsRecord(QStringLiteral("projects"), id);
}

void FakeAccountServer::addSecretItem(nlohmann::json secret) {
    const QString id = QString::fromStdString(secret.at("Id").get<std::string>());
    m_secrets.put(std::move(secret));
    routeSecretsRecord(QStringLiteral("items"), id);
}

void FakeAccountServer::addMachineAccount(nlohmann::json account) {
    const QString id = QString::fromStdString(account.at("Id").get<std::string>());
    m_machineAccounts.put(std::move(account));
    routeSecretsRecord(QStringLiteral("machine-accounts"), id);
}

nlohmann::json FakeAccountServer::secretsProject(const QString& id) const {
    return m_projects.get(id);
}

nlohmann::json FakeAccountServer::secretItem(const QString& id) const {
    return m_secrets.get(id);
}

nlohmann::json FakeAccountServer::machineAccount(const QString& id) const {
    return m_machineAccounts.get(id);
}

std::vector<nlohmann::json> FakeAccountServer::secretItems() const {
    const nlohmann::json list = m_secrets.list([](const nlohmann::json&) { return true; });
    return {list.begin(), list.end()};
}

void FakeAccountServer::answer(const QString& method, const QString& path, FakeReply reply) {
    m_server.route(method, path, std::move(reply));
}

} // namespace kelvory::test
