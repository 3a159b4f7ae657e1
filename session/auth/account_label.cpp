/*
 * Builds and splits the strings that key one account's records. accountLabel settles who the
 * account is, then the server's address, and joins them with a space; labelAddress and labelWho
 * split at the first space. Nothing is cached, so each call reads storage again.
 */
#include "session/auth/account_label.h"

#include "core/jwt.h"

#include <QUrl>

namespace kelvory {

namespace {
const QString kServerPrefix = QStringLiteral("server:");
}

QString serverAddress(const QString& typedUrl) {
    QString text = typedUrl.trimmed();
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    const QUrl url(text, QUrl::StrictMode);
    // Text without a scheme or host is only lower-cased, path included: "Vault.local/A" becomes
    // "vault.local/a".
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return text.toLower();
    }
    const QString scheme = url.scheme().toLower();
    // For other schemes -1 equals "no port given", so an explicit port is always kept.
    const int defaultPort = scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    QString address = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    if (url.port() != -1 && url.port() != defaultPort) {
        address += QLatin1Char(':') + QString::number(url.port());
    }
    // Encoding turns a space in the path into %20, so it cannot pass for the label's separator.
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return address + path;
}

QCoro::Task<std::optional<QString>> configuredServerAddress(const ServerSettings& servers) {
    const std::optional<QString> internal = co_await servers.readInternalUrl();
    // A blank stored address counts as none and falls through to the external one.
    if (internal && !internal->trimmed().isEmpty()) {
        co_return serverAddress(*internal);
    }
    const std::optional<QString> external = co_await servers.readExternalUrl();
    if (external && !external->trimmed().isEmpty()) {
        co_return serverAddress(*external);
    }
    co_return std::nullopt;
}

bool isLabelWithoutServer(const QString& label) {
    return !label.startsWith(kServerPrefix);
}

QString labelOnServer(const QString& address, const QString& labelWithoutServer) {
    return kServerPrefix + address + QLatin1Char(' ') + labelWithoutServer;
}

QCoro::Task<QString> accountWho(const SessionSecrets& secrets, const QString& token) {
    if (const std::optional<QString> subject = jwtSubject(token)) {
        co_return QStringLiteral("sub:") + *subject;
    }
    const std::optional<QString> email = co_await secrets.readUserEmail();
    co_return QStringLiteral("email:") + email.value_or(QString());
}

QString labelAddress(const QString& label) {
    if (isLabelWithoutServer(label)) {
        return QString();
    }
    return label.section(QLatin1Char(' '), 0, 0).mid(kServerPrefix.size());
}

QString labelWho(const QString& label) {
    // Takes everything after the first space, so later spaces survive.
    return isLabelWithoutServer(label) ? label : label.section(QLatin1Char(' '), 1);
}

QCoro::Task<QString> accountLabel(const SessionSecrets& secrets, const ServerSettings* servers,
                                  QString token) {
    // The by-value token lives in this coroutine's frame while accountWho, holding a reference, is
    // suspended.
    const QString who = co_await accountWho(secrets, token);
    std::optional<QString> address;
    if (servers) {
        address = co_await configuredServerAddress(*servers);
    }
    co_return labelOnServer(address.value_or(QString()), who);
}

QCoro::Task<std::optional<QString>> signedInAccountLabel(const SessionSecrets& secrets,
                                                         const ServerSettings* servers) {
    const std::optional<QString> token = co_await secrets.readAccessToken();
    if (!token) {
        co_return std::nullopt;
    }
    co_return co_await accountLabel(secrets, servers, *token);
}

} // namespace kelvory
