/*
 * Creates e-mail aliases at one of two outside services and keeps the choice of service and its
 * API key in secure storage. AliasSettingsNotifier reads the stored settings when it is made, and
 * save and clear write the store before they publish a new value. currentAliasService copies those
 * settings and the service addresses into an AliasService, whose generateAlias picks the request
 * for the chosen service. Both requests go through postForJson, which checks the address, sends
 * once and decodes the reply.
 */
#include "account/email_aliases.h"

#include "platform/app_error.h"
#include "platform/http_client.h"
#include "platform/json_reader.h"
#include "platform/run_for.h"
#include "platform/secure_url.h"

#include <QCoroSignal>
#include <QUrl>

namespace kelvory {

namespace {

constexpr JsonReader kReadReply("alias_reply_invalid");
constexpr int kConnectTimeoutMs = 10'000;
constexpr int kReceiveTimeoutMs = 15'000;

// The code serves as the message too. Callers rely on this never returning: they dereference an
// optional right after the check that calls it.
[[noreturn]] void fail(const char* code) {
    throw AppError(QString::fromLatin1(code), QString::fromLatin1(code));
}

// The one request of a creation: a client of its own, no interceptors and no pin, so the
// service's certificate is checked the ordinary way.
QCoro::Task<nlohmann::json> postForJson(QString baseUrl, QString path, HttpHeaders headers, HttpBody body) {
    // Checked before a client exists, so the API key in the headers is not sent to an address that
    // fails the test.
    if (!isAcceptableAliasBaseUrl(baseUrl)) {
        fail("email_alias_insecure_url");
    }
    HttpClientOptions options;
    options.baseUrl = baseUrl;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.receiveTimeoutMs = kReceiveTimeoutMs;
    options.deadlineMs = kSmallReplyDeadlineMs;
    options.maxResponseBytes = kSmallReplyLimit; // an alias and its address
    // The headers, and with them the key, belong to this client, which lives only as long as this
    // one call.
    options.headers = std::move(headers);
    auto client = std::make_shared<HttpClient>(std::move(options));
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = path;
    request.body = std::move(body);
    // A redirect could carry the key's request to another host.
    request.followRedirects = false;
    const HttpResponse response = co_await client->send(std::move(request));
    nlohmann::json reply = co_await decodeJsonBody(response.body);
    co_return reply;
}

std::optional<QString> nonEmpty(std::optional<QString> text) {
    // An empty text is treated like a missing one, so the callers need a single check.
    if (text && text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

QCoro::Task<GeneratedAlias> createAddyAlias(QString baseUrl, QString apiKey) {
    HttpHeaders headers;
    headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + apiKey);
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    headers.set(QStringLiteral("X-Requested-With"), QStringLiteral("XMLHttpRequest"));
    nlohmann::json description = nlohmann::json::object();
    description["description"] = "Kelvory";
    const nlohmann::json reply = co_await postForJson(baseUrl, QStringLiteral("/api/v1/aliases"),
                                                      std::move(headers), HttpBody(std::move(description)));
    const nlohmann::json& top = kReadReply.object(reply, "reply");
    const nlohmann::json* data = kReadReply.optObject(top, "data");
    const std::optional<QString> email = nonEmpty(data ? kReadReply.optText(*data, "email") : std::nullopt);
    // A missing "data", a missing "email" and an empty one all end in this code; a value of the
    // wrong type fails earlier, in the reader.
    if (!email) {
        fail("addy_empty_response");
    }
    co_return GeneratedAlias{*email};
}

QCoro::Task<GeneratedAlias> createSimpleLoginAlias(QString baseUrl, QString apiKey) {
    HttpHeaders headers;
    // This service takes the bare key under "Authentication", not a bearer token under
    // "Authorization".
    headers.set(QStringLiteral("Authentication"), apiKey);
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    const nlohmann::json reply = co_await postForJson(baseUrl, QStringLiteral("/api/alias/random/new"),
                                                      std::move(headers), HttpBody());
    // The address is at the top level of this reply, while the other service nests it under
    // "data".
    const std::optional<QString> email =
        nonEmpty(kReadReply.optText(kReadReply.object(reply, "reply"), "email"));
    if (!email) {
        fail("simplelogin_empty_response");
    }
    co_return GeneratedAlias{*email};
}

} // namespace

QString emailAliasProviderName(EmailAliasProvider provider) {
    // These names are also what save writes to the store, so they must match the texts that
    // emailAliasProviderFromStored compares with; a changed name would make settings already
    // stored unreadable.
    return provider == EmailAliasProvider::addy ? QStringLiteral("addy") : QStringLiteral("simplelogin");
}

QString emailAliasProviderText(EmailAliasProvider provider) {
    return QStringLiteral("EmailAliasProvider.") + emailAliasProviderName(provider);
}

std::optional<EmailAliasProvider> emailAliasProviderFromStored(const std::optional<QString>& stored) {
    // Comparing an empty optional with a text gives false, so a missing entry falls through to no
    // provider, as an unknown name does.
    if (stored == QLatin1String("simplelogin")) {
        return EmailAliasProvider::simplelogin;
    }
    if (stored == QLatin1String("addy")) {
        return EmailAliasProvider::addy;
    }
    return std::nullopt;
}

QString addyDomain() {
    return QStringLiteral("addy.io");
}

QString emailAliasProviderLabel(EmailAliasProvider provider) {
    return provider == EmailAliasProvider::addy ? addyDomain() + QStringLiteral(" (AnonAddy)")
                                                : QStringLiteral("SimpleLogin");
}

bool isAcceptableAliasBaseUrl(const QString& baseUrl) {
    return isHttpsOrLoopbackUrl(baseUrl);
}

const Provider<AliasServiceUrls> aliasServiceUrlsProvider{
    "aliasServiceUrlsProvider", [](ProviderContainer&) { return std::make_shared<AliasServiceUrls>(); }};

AliasSettingsNotifier::AliasSettingsNotifier(std::shared_ptr<SecureStorage> storage)
    : m_storage(std::move(storage)) {
    // Reading starts during construction, and the value may still be absent when the constructor
    // returns; ready() is there to wait for it.
    runFor(this, build(), QStringLiteral("AliasSettings"));
}

QCoro::Task<> AliasSettingsNotifier::ready() {
    // One signal is enough, because setValue stores the value before it emits changed. The check
    // comes first since no further signal need follow once a value is there.
    if (!m_value) {
        co_await qCoro(this, &AliasSettingsNotifier::changed);
    }
}

void AliasSettingsNotifier::setValue(AliasSettings value) {
    m_value = std::move(value);
    emit changed();
}

QCoro::Task<> AliasSettingsNotifier::build() {
    const Steps step(this);
    const auto storage = m_storage;
    // Both reads are started before either is awaited, so neither waits for the other to begin.
    auto provider = storage->readEmailAliasProvider();
    auto key = storage->readEmailAliasApiKey();
    AliasSettings settings;
    // This wait goes without step because only locals are touched before the next one, which does
    // go through step and comes ahead of the first use of a member.
    settings.provider = emailAliasProviderFromStored(co_await std::move(provider));
    settings.apiKey = co_await step(std::move(key));
    // save or clear may have set a value while the reads were under way; what was read is then out
    // of date and must not replace it.
    if (!m_value) {
        setValue(std::move(settings));
    }
}

QCoro::Task<> AliasSettingsNotifier::save(EmailAliasProvider provider, QString apiKey) {
    const Steps step(this);
    const auto storage = m_storage;
    // Both store operations start before either is awaited.
    auto writeProvider = storage->writeEmailAliasProvider(emailAliasProviderName(provider));
    auto writeKey =
        apiKey.isEmpty() ? storage->deleteEmailAliasApiKey() : storage->writeEmailAliasApiKey(apiKey);
    co_await std::move(writeProvider);
    co_await step(std::move(writeKey));
    // Reached only when both store operations have succeeded; an exception from either leaves the
    // published value as it was.
    setValue({provider, apiKey.isEmpty() ? std::nullopt : std::optional<QString>(apiKey)});
}

QCoro::Task<> AliasSettingsNotifier::clear() {
    const Steps step(this);
    const auto storage = m_storage;
    // The same order as in save: both operations start, both are awaited, and only then does the
    // value change.
    auto writeProvider = storage->writeEmailAliasProvider(QString());
    auto deleteKey = storage->deleteEmailAliasApiKey();
    co_await std::move(writeProvider);
    co_await step(std::move(deleteKey));
    setValue({});
}

const Provider<AliasSettingsNotifier> aliasSettingsProvider{
    "aliasSettingsProvider", [](ProviderContainer& c) {
        return std::make_shared<AliasSettingsNotifier>(c.read(SecureStorageProvider));
    }};

AliasService::AliasService(AliasSettings settings, AliasServiceUrls urls)
    : m_settings(std::move(settings)), m_urls(std::move(urls)) {}

QCoro::Task<GeneratedAlias> AliasService::generateAlias() const {
    // This check must stay ahead of the two dereferences below, which need a key and a provider to
    // be present.
    if (!m_settings.isConfigured()) {
        fail("email_alias_not_configured");
    }
    const QString key = *m_settings.apiKey;
    if (*m_settings.provider == EmailAliasProvider::addy) {
        // The service functions take the address and key by value, so their coroutines hold their
        // own copies while they wait.
        co_return co_await createAddyAlias(m_urls.addyBaseUrl, key);
    }
    co_return co_await createSimpleLoginAlias(m_urls.simpleLoginBaseUrl, key);
}

std::shared_ptr<AliasService> currentAliasService(ProviderContainer& container) {
    // The value is absent until the first read has finished, and default settings then take its
    // place; a caller that needs the stored ones awaits ready() first.
    const auto& settings = container.read(aliasSettingsProvider)->value();
    // The service works on copies: settings saved later do not reach it, so a new one has to be
    // asked for after a change.
    return std::make_shared<AliasService>(settings.value_or(AliasSettings{}),
                                          *container.read(aliasServiceUrlsProvider));
}

} // namespace kelvory
