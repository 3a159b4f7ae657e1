// - The server's checks: `ServerCheckAccess` (the loaded server vault, fully decrypted; the access
//   token; `makeServerCheckClient`: the shared client's base URL, bearer and JSON headers, the
//   server settings' TLS policy with its pin), `postInBatches` (batches one at a time; a batch
//   whose reply says no success is unchecked, the first failure stops the run and what is left
//   counts as unchecked).
// - `DarkWebMonitorNotifier` (`darkWebMonitorProvider`: distinct trimmed lower-case addresses, 50 a
//   request, `breachInfoFromJson`), `UrlSafetyNotifier` (`urlSafetyProvider`: distinct stored URIs,
//   500 a request, `threatTypeFor`, `isUrlFlagged`).
// - Both reports carry the checked and unchecked counts and go on lock and sign-out.
#pragma once

#include "core/vault_item.h"
#include "platform/http_client.h"
#include "platform/provider_container.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace kelvory {

// What the checks the vault server answers (dark-web monitoring, URL safety) need of the
// session: the server vault while it is loaded, the access token, and a client to the
// server under the server's certificate policy, its pin included.
struct ServerCheckAccess {
    std::function<bool()> serverVaultLoaded;
    // The server vault's items once fully decrypted; nothing when it closed meanwhile.
    std::function<QCoro::Task<std::optional<QList<VaultItem>>>()> decryptedItems;
    std::function<QCoro::Task<std::optional<QString>>()> accessToken;
    std::function<std::unique_ptr<HttpClient>(const QString& accessToken, int connectTimeoutMs,
                                              int receiveTimeoutMs)>
        makeClient;

    static ServerCheckAccess of(ProviderContainer& container);
};

// The server's client for one check: the shared client's base URL, the bearer token and JSON
// content type as its only headers, and the server settings' certificate policy.
std::unique_ptr<HttpClient> makeServerCheckClient(ProviderContainer& container, const QString& accessToken,
                                                  int connectTimeoutMs, int receiveTimeoutMs);

// What a check of the server runs on: the access token and the vault's decrypted items.
struct ServerCheckInputs {
    QString accessToken;
    QList<VaultItem> items;
};
// Why a check ended before it asked the server: another check (or a clear) came after it, no
// token is stored (signed out), or the vault closed before its items were decrypted.
enum class ServerCheckStop { superseded, noToken, vaultClosed };

// The token, then the items; current tells after each wait whether the check is still the
// latest one.
QCoro::Task<std::variant<ServerCheckInputs, ServerCheckStop>>
serverCheckInputs(ServerCheckAccess access, std::function<bool()> current);

// The state a check that ended early leaves: none for a superseded one (a later check or a
// clear owns the state), the cleared state without a token, the previous report with the
// loading flag cleared when the vault closed.
template <typename State, typename Report>
std::optional<State> stateAfterStop(ServerCheckStop stop, const Report& previous) {
    switch (stop) {
    case ServerCheckStop::superseded:
        return std::nullopt;
    case ServerCheckStop::noToken:
        return State{};
    case ServerCheckStop::vaultClosed:
        break;
    }
    return State{previous, false};
}

struct BatchPost {
    QString path;
    std::string listKey; // the body is {listKey: [the batch]}
    int batchSize = 50;
    std::optional<int> sendTimeoutMs;
    std::optional<int> receiveTimeoutMs;
};

// Posts the values in batches, one request at a time, and hands the "data" of each reply
// whose "success" is true to readData (which may throw on a value of the wrong type). A batch
// whose reply says no success counts as unchecked; the first failure (transport, status, a
// reply that is not a JSON object, or what readData throws) stops the run, and that batch and
// every later one count as unchecked. Gives the number of values left unchecked.
QCoro::Task<int> postInBatches(HttpClient& client, BatchPost post, QStringList values,
                               std::function<void(const nlohmann::json& data)> readData);

} // namespace kelvory
