#pragma once

#include "account/secrets/secrets_records.h"

#include "core/item_json.h"
#include "core/secure_storage_views.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kelvory {

class ApiClientHolder;
class Crypto;

// The client of the server's Secrets Manager: projects, secrets and machine accounts. Project
// names and a secret's key, value and note leave the app only as EncStrings under the user
// key and are decrypted when read back; machine accounts travel in plain text. Every request
// carries the bearer token. Ids go into the paths percent-encoded; an empty id, "." or "..",
// or one holding a control character is refused with "secrets_id_invalid" before anything
// is sent. Keeps no state of its own.
class SecretsService {
public:
    SecretsService(std::shared_ptr<ApiClientHolder> api, std::shared_ptr<const SessionSecrets> storage,
                   std::shared_ptr<Crypto> crypto, std::shared_ptr<Clock> clock);

    QCoro::Task<QList<SecretsProject>> fetchSecretsProjects() const;
    QCoro::Task<SecretsProject> createSecretsProject(QString name) const;
    QCoro::Task<SecretsProject> renameSecretsProject(QString id, QString name) const;
    QCoro::Task<> deleteSecretsProject(QString id) const;

    // Without a project id every secret of the user; with one, that project's.
    QCoro::Task<QList<SecretItem>> fetchSecretItems(std::optional<QString> projectId) const;
    QCoro::Task<SecretItem> createSecretItem(QString key, QString value, std::optional<QString> note,
                                             std::optional<QString> projectId) const;
    QCoro::Task<SecretItem> updateSecretItem(QString id, QString key, QString value, QString note,
                                             std::optional<QString> projectId) const;
    QCoro::Task<> deleteSecretItem(QString id) const;

    QCoro::Task<QList<MachineAccount>> fetchMachineAccounts() const;
    // The token of the reply ("Token", else "token"); the empty text when the server sent none.
    QCoro::Task<MachineAccountToken> createMachineAccount(QString name, QStringList projectIds,
                                                          std::optional<DateTime> expiresAt) const;
    QCoro::Task<MachineAccount> setMachineAccountDisabled(QString id, bool disabled) const;
    QCoro::Task<> deleteMachineAccount(QString id) const;

private:
    QCoro::Task<std::optional<nlohmann::json>>
    sendJson(QString method, QString path, std::optional<OrderedJson> body,
             std::vector<std::pair<QString, QString>> query = {}) const;
    QCoro::Task<> sendDelete(QString path) const;
    QCoro::Task<nlohmann::json> sendForRecord(QString method, QString path, OrderedJson body) const;

    std::shared_ptr<ApiClientHolder> m_api;
    std::shared_ptr<const SessionSecrets> m_storage;
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<Clock> m_clock;
};

// Built from the shared API client, the secure store and the key store (and the clock that
// dates a project the server left undated); rebuilt when one of them is replaced.
extern const Provider<SecretsService> secretsServiceProvider;

// The path of one record under a collection; throws "secrets_id_invalid" for an id that
// cannot stand as one path segment.
QString secretsRecordPath(const QString& collection, const QString& id);

} // namespace kelvory
