#include "tools/server_check.h"

#include "core/secure_storage.h"
#include "session/server/http_clients.h"
#include "session/vault/vault_notifier.h"

#include <QPointer>

namespace kelvory {

std::unique_ptr<HttpClient> makeServerCheckClient(ProviderContainer& container, const QString& accessToken,
                                                  int connectTimeoutMs, int receiveTimeoutMs) {
    const auto config = container.read(ServerConfigProvider);
    HttpClientOptions options;
    options.baseUrl = container.read(ApiClientProvider)->client()->options().baseUrl;
    options.headers = authOptions(accessToken);
    options.connectTimeoutMs = connectTimeoutMs;
    options.receiveTimeoutMs = receiveTimeoutMs;
    auto client = std::make_unique<HttpClient>(options);
    applyTlsPolicy(*client, config->value(), config.get());
    return client;
}

namespace {

QCoro::Task<std::optional<QList<VaultItem>>> serverVaultItems(std::shared_ptr<VaultNotifier> vault) {
    if (!vault->currentLoadedState()) {
        co_return std::nullopt;
    }
    co_await vault->whenDecrypted();
    const auto state = vault->currentLoadedState();
    if (!state) {
        co_return std::nullopt;
    }
    const auto values = state->items.values();
    co_return QList<VaultItem>(values.begin(), values.end());
}

} // namespace

ServerCheckAccess ServerCheckAccess::of(ProviderContainer& container) {
    ProviderContainer* c = &container;
    const auto vault = container.read(VaultStateProvider);
    const auto storage = container.read(SecureStorageProvider);
    return {
        .serverVaultLoaded = [vault] { return vault->currentLoadedState() != nullptr; },
        .decryptedItems = [vault] { return serverVaultItems(vault); },
        .accessToken = [storage] { return storage->readAccessToken(); },
        .makeClient = [c](const QString& token, int connectMs,
                          int receiveMs) { return makeServerCheckClient(*c, token, connectMs, receiveMs); },
    };
}

QCoro::Task<std::variant<ServerCheckInputs, ServerCheckStop>>
serverCheckInputs(ServerCheckAccess access, std::function<bool()> current) {
    const std::optional<QString> token = co_await access.accessToken();
    if (!current()) {
        co_return ServerCheckStop::superseded;
    }
    if (!token) {
        co_return ServerCheckStop::noToken;
    }
    std::optional<QList<VaultItem>> items = co_await access.decryptedItems();
    if (!current()) {
        co_return ServerCheckStop::superseded;
    }
    if (!items) {
        co_return ServerCheckStop::vaultClosed;
    }
    co_return ServerCheckInputs{*token, std::move(*items)};
}

QCoro::Task<int> postInBatches(HttpClient& client, BatchPost post, QStringList values,
                               std::function<void(const nlohmann::json& data)> readData) {
    const qsizetype size = std::max(1, post.batchSize);
    int unchecked = 0;
    for (qsizetype start = 0; start < values.size(); start += size) {
        const QStringList batch = values.mid(start, size);
        nlohmann::json list = nlohmann::json::array();
        for (const QString& value : batch) {
            list.push_back(value.toStdString());
        }
        HttpRequest request;
        request.method = QStringLiteral("POST");
        request.path = post.path;
        request.body = nlohmann::json{{post.listKey, std::move(list)}};
        request.sendTimeoutMs = post.sendTimeoutMs;
        request.receiveTimeoutMs = post.receiveTimeoutMs;
        try {
            const HttpResponse response = co_await client.send(std::move(request));
            const nlohmann::json reply = co_await decodeJsonBody(response.body);
            if (!reply.is_object()) {
                throw AppError(QStringLiteral("json_invalid"), QStringLiteral("the reply is not an object"));
            }
            const auto success = reply.find("success");
            const auto data = reply.find("data");
            if (success == reply.end() || *success != true || data == reply.end() || data->is_null()) {
                unchecked += static_cast<int>(batch.size());
                continue;
            }
            readData(*data);
        } catch (const std::exception&) {
            co_return unchecked + static_cast<int>(values.size() - start);
        }
    }
    co_return unchecked;
}

} // namespace kelvory
