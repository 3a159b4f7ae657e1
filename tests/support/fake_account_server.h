#pragma once

#include "tests/support/fake_vault_server.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kelvory::test {

// The server's device and emergency-access endpoints, installed on a FakeVaultServer and
// kept in memory as a server keeps them: the account's devices (this device marked by the
// "X-Kelvory-Device-Id" header), wipe orders and their acknowledgements, and the grants with
// their invitations, confirmations and recoveries. Account requests need the bearer token.
class FakeAccountServer {
public:
    FakeAccountServer(FakeVaultServer& server, QString accessToken);
    // When set, decides in place of the fixed token (a FakeIdentity's tokens, say).
    std::function<bool(const RecordedRequest&)> authorise;

    // A device record as the server writes it ("id" and "deviceIdentifier" needed).
    void addDevice(nlohmann::json device);
    nlohmann::json device(const QString& id) const;
    bool hasDevice(const QString& id) const { return m_devices.count(id) != 0; }

    // A grant record as the server writes it ("Id" needed).
    void addGrant(nlohmann::json grant);
    nlohmann::json grant(const QString& id) const;
    bool hasGrant(const QString& id) const { return m_grants.count(id) != 0; }

    // An audit event as the server writes it; the log answers newest first, as added last.
    // "/api/audit" pages by "page" and "pageSize" and filters by an exact "action".
    void addAuditEvent(nlohmann::json event);
    // A page size the server uses in place of the requested one.
    std::optional<int> auditPageSize;

    // A passkey credential record; "/api/webauthn/credentials" lists them for the account.
    void addPasskey(nlohmann::json credential);

    // The Secrets Manager's records as the server keeps them ("Id" needed), in creation
    // order. Projects list under "Data", secrets and machine accounts under "data"; secrets
    // filter by the query's "projectId"; deleting a project deletes its secrets. A created
    // machine account answers with its one token, "ky_sm_<prefix>_<secret>".
    void addSecretsProject(nlohmann::json project);
    void addSecretItem(nlohmann::json secret);
    void addMachineAccount(nlohmann::json account);
    nlohmann::json secretsProject(const QString& id) const;
    nlohmann::json secretItem(const QString& id) const;
    nlohmann::json machineAccount(const QString& id) const;
    std::vector<nlohmann::json> secretItems() const;

    // Replaces the answer of one route (method and decoded path) with a fixed one.
    void answer(const QString& method, const QString& path, FakeReply reply);

private:
    bool authorised(const RecordedRequest& r) const;
    void routeDevice(const QString& id);
    void routeGrant(const QString& id);
    nlohmann::json deviceList(const RecordedRequest& r) const;
    std::map<QString, nlohmann::json>::iterator ownDevice(const RecordedRequest& r);

    FakeVaultServer& m_server;
    QString m_token;
    std::map<QString, nlohmann::json> m_devices;
    std::vector<QString> m_deviceOrder;
    std::map<QString, nlohmann::json> m_grants;
    std::vector<QString> m_grantOrder;
    std::vector<nlohmann::json> m_auditEvents;
    std::vector<nlohmann::json> m_passkeys;
    int m_invitations = 0;

    // One collection of the Secrets Manager: its records by id, in order.
    struct SecretsCollection {
        std::map<QString, nlohmann::json> records;
        std::vector<QString> order;
        int created = 0;
        void put(nlohmann::json record);
        void erase(const QString& id);
        nlohmann::json list(const std::function<bool(const nlohmann::json&)>& keep) const;
        nlohmann::json get(const QString& id) const;
    };
    void routeSecrets();
    void routeSecretsRecord(const QString& collection, const QString& id);
    SecretsCollection m_projects;
    SecretsCollection m_secrets;
    SecretsCollection m_machineAccounts;
};

} // namespace kelvory::test
