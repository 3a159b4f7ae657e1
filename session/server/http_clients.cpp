#include "session/server/http_clients.h"

#include "session/auth/server_unreachable_exception.h"

namespace kelvory {

namespace {

bool isSet(const std::optional<QString>& v) {
    return v && !v->trimmed().isEmpty();
}

// The one normalisation of a server URL: no white space around it, no trailing "/".
QString normalizedUrl(const QString& typed) {
    QString url = typed.trimmed();
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

int seconds(int s) {
    return s * 1000;
}

} // namespace

void applyTlsPolicy(HttpClient& client, const std::optional<ServerConfig>& config,
                    QPointer<ServerConfigNotifier> notifier) {
    if (!config) {
        return;
    }
    const bool pinned = config->pinnedCertSha256 && !config->pinnedCertSha256->isEmpty();
    if (!config->allowSelfSignedCerts && !pinned) {
        return;
    }
    if (pinned) {
        const QString pin = normalizeCertPin(*config->pinnedCertSha256);
        client.setCertificateCheck([pin](const QByteArray& der, bool) {
            return !der.isEmpty() && certificateSha256Hex(der) == pin;
        });
        return;
    }
    // Accepting every certificate would let anyone on the path pose as the server: the first
    // certificate seen is trusted and pinned instead.
    client.setCertificateCheck([notifier](const QByteArray& der, bool) {
        if (der.isEmpty() || !notifier) {
            return false;
        }
        return notifier->trustOnFirstUse(certificateSha256Hex(der));
    });
}

QString normalizedBaseUrl(const std::optional<ServerConfig>& config) {
    const auto url = config ? config->baseUrl() : std::nullopt;
    return url ? normalizedUrl(*url) : QString();
}

QString identityBaseUrl(const std::optional<ServerConfig>& config) {
    const QString url = normalizedBaseUrl(config);
    if (url.isEmpty()) {
        throw ServerUnreachableException();
    }
    return url;
}

std::unique_ptr<HttpClient> createIdentityClient(const QString& baseUrl,
                                                 const std::optional<ServerConfig>& config,
                                                 QPointer<ServerConfigNotifier> notifier) {
    HttpClientOptions o;
    o.baseUrl = baseUrl;
    o.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    o.connectTimeoutMs = seconds(config ? config->connectTimeoutSeconds : 10);
    o.receiveTimeoutMs = seconds(config ? config->receiveTimeoutSeconds : 30);
    // Prelogin and token answers: a few kilobytes.
    o.maxResponseBytes = kSmallReplyLimit;
    o.deadlineMs = kSmallReplyDeadlineMs;
    auto client = std::make_unique<HttpClient>(o);
    applyTlsPolicy(*client, config, notifier);
    return client;
}

std::unique_ptr<HttpClient> createVaultClientWithoutRefresh(const std::optional<ServerConfig>& config,
                                                            QPointer<ServerConfigNotifier> notifier) {
    HttpClientOptions o;
    o.baseUrl = normalizedBaseUrl(config);
    o.connectTimeoutMs = seconds(config ? config->connectTimeoutSeconds : 10);
    o.receiveTimeoutMs = seconds(config ? config->receiveTimeoutSeconds : 60);
    // Items, folders and attachments' records; the sync reply and the attachment downloads
    // name their own bounds.
    o.maxResponseBytes = kApiReplyLimit;
    auto client = std::make_unique<HttpClient>(o);
    applyTlsPolicy(*client, config, notifier);
    return client;
}

HttpHeaders authOptions(const QString& accessToken) {
    HttpHeaders h;
    h.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    h.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return h;
}

namespace {

// Methods that may be sent again when the server may already have read them: they read, and
// change nothing. A PUT or DELETE repeated after the server applied it (and something else
// changed the record meanwhile) would undo that change.
bool isSafeToRepeat(const QString& method) {
    static const QStringList safe{QStringLiteral("GET"), QStringLiteral("HEAD"), QStringLiteral("OPTIONS"),
                                  QStringLiteral("TRACE")};
    return safe.contains(method.toUpper());
}

QCoro::Task<std::optional<HttpResponse>> retryOnExternalUrl(QPointer<ServerConfigNotifier> notifier,
                                                            HttpError error) {
    const HttpErrorKind kind = error.kind();
    // Only a request that never reached the server may be resent whatever it does; one that
    // may have been received (it went out on a connection: a server that closed without an
    // answer, a send or receive time-out) only when resending is harmless.
    const bool unreachable =
        kind == HttpErrorKind::connectionError || kind == HttpErrorKind::connectionTimeout;
    const bool neverArrived = unreachable && !error.requestWentOut();
    const bool mayHaveArrived =
        unreachable || kind == HttpErrorKind::sendTimeout || kind == HttpErrorKind::receiveTimeout;
    if (!neverArrived && !(mayHaveArrived && isSafeToRepeat(error.request().method))) {
        co_return std::nullopt;
    }
    if (error.request().extraFlag(QStringLiteral("dual_url_retry")) || !notifier || !notifier->value()) {
        co_return std::nullopt;
    }
    const ServerConfig config = *notifier->value();
    if (!isSet(config.externalUrl)) {
        co_return std::nullopt;
    }
    const QString external = normalizedUrl(*config.externalUrl);
    // Sending again to the URL that just failed would repeat the failure (or the request).
    if (error.request().baseUrl.value_or(QString()) == external) {
        co_return std::nullopt;
    }
    HttpRequest copy = error.request();
    copy.baseUrl = external;
    copy.extras[QStringLiteral("dual_url_retry")] = true;
    HttpClient fresh;
    applyTlsPolicy(fresh, config, notifier);
    std::optional<HttpResponse> response;
    try {
        response = co_await fresh.send(std::move(copy));
    } catch (const std::exception&) {
        co_return std::nullopt; // the first error is what the caller sees
    }
    if (notifier) {
        notifier->setActiveUrl(external);
    }
    co_return response;
}

} // namespace

ErrorInterceptor dualUrlRetryInterceptor(QPointer<ServerConfigNotifier> notifier) {
    return [notifier](HttpClient&, const HttpError& error) { return retryOnExternalUrl(notifier, error); };
}

ApiClientHolder::ApiClientHolder(std::shared_ptr<ServerConfigNotifier> notifier)
    : m_notifier(std::move(notifier)) {
    rebuild();
    connect(m_notifier.get(), &ServerConfigNotifier::changed, this, &ApiClientHolder::rebuild);
}

void ApiClientHolder::rebuild() {
    const auto& config = m_notifier->value();
    HttpClientOptions o;
    o.baseUrl = normalizedBaseUrl(config);
    o.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    o.connectTimeoutMs = seconds(config ? config->connectTimeoutSeconds : 3);
    o.receiveTimeoutMs = seconds(config ? config->receiveTimeoutSeconds : 10);
    auto client = std::make_shared<HttpClient>(o);
    applyTlsPolicy(*client, config, m_notifier.get());
    client->addErrorInterceptor(dualUrlRetryInterceptor(m_notifier.get()));
    m_client = std::move(client);
}

const Provider<ApiClientHolder> ApiClientProvider{
    "ApiClientProvider",
    [](ProviderContainer& c) { return std::make_shared<ApiClientHolder>(c.read(ServerConfigProvider)); }};

} // namespace kelvory
