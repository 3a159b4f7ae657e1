#include "tools/remote_connection.h"

#include "tools/control_characters.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace kelvory {

namespace {

using F = UriTemplateField;

QString valueOf(const UriTemplateValues& values, UriTemplateField field) {
    const auto it = values.find(field);
    return it == values.end() ? QString() : it->second;
}

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), isControlOrLineBreak);
}

// Everything outside RFC 3986's unreserved characters is percent-encoded (UTF-8).
QString percentEncoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A host name, an IPv4 address or an IPv6 address (bare or in brackets). A host name holds
// letters, digits, "-", "." and "_"; SQL Server's "server\instance" and "server,port" forms
// also allow "\" and ",". Non-ASCII letters are percent-encoded as UTF-8.
std::optional<QString> encodedHost(const QString& host, bool sqlServerForms) {
    const bool bracketed = host.startsWith(u'[') && host.endsWith(u']');
    const QString inner = bracketed ? host.mid(1, host.size() - 2) : host;
    if (inner.contains(u':')) {
        QHostAddress address;
        if (inner.contains(u'%') || !address.setAddress(inner) ||
            address.protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
        return u'[' + inner + u']';
    }
    // A leading "-" would reach a handler's command line as an option.
    if (bracketed || inner.isEmpty() || inner.startsWith(u'-')) {
        return std::nullopt;
    }
    for (QChar c : inner) {
        const bool allowed = c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_' ||
                             (sqlServerForms && (c == u'\\' || c == u','));
        if (!allowed) {
            return std::nullopt;
        }
    }
    return percentEncoded(inner);
}

std::optional<QString> encodedPort(const QString& port) {
    if (port.isEmpty() || port.size() > 5) {
        return std::nullopt;
    }
    for (QChar c : port) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    const int value = port.toInt();
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return QString::number(value);
}

// User names and device identifiers: any text without control characters, percent-encoded
// so it stays one URI component.
std::optional<QString> encodedText(const QString& text) {
    if (hasControlCharacter(text)) {
        return std::nullopt;
    }
    return percentEncoded(text);
}

// A user name, or a device identifier in the host's place, that a handler passing
// "user@host" on to a command line would take as an option.
std::optional<QString> encodedAuthorityText(const QString& text) {
    if (text.startsWith(u'-')) {
        return std::nullopt;
    }
    return encodedText(text);
}

RemoteUriPreview uriOf(QString uri) {
    return {std::move(uri), std::nullopt};
}
RemoteUriPreview invalid(UriTemplateField field) {
    return {std::nullopt, field};
}

// A value that already starts with "http://" or "https://" (in any case) is taken as the
// whole address; anything else gets "https://" in front. Either way it must be an http(s)
// address with a host and without a user part, and comes back fully encoded.
RemoteUriPreview buildHttpsUri(const UriTemplateValues& values) {
    const QString host = valueOf(values, F::host);
    const bool whole = host.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
                       host.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
    const QUrl url(whole ? host : QStringLiteral("https://") + host, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || url.host().startsWith(u'-') || !url.userInfo().isEmpty() ||
        hasControlCharacter(host) || (url.scheme() != u"http" && url.scheme() != u"https")) {
        return invalid(F::host);
    }
    return uriOf(url.toString(QUrl::FullyEncoded));
}

// inHostPlace: the identifier follows "scheme://" directly, where the URI's host stands.
std::function<RemoteUriPreview(const UriTemplateValues&)> deviceUri(QString prefix, bool inHostPlace) {
    return [prefix = std::move(prefix), inHostPlace](const UriTemplateValues& values) {
        const QString id = valueOf(values, F::deviceId);
        const auto device = inHostPlace ? encodedAuthorityText(id) : encodedText(id);
        return device ? uriOf(prefix + *device) : invalid(F::deviceId);
    };
}

// scheme://[user@]host[:port]; withPort false leaves any port out.
std::function<RemoteUriPreview(const UriTemplateValues&)> authorityUri(QString scheme, bool withPort) {
    return [scheme = std::move(scheme), withPort](const UriTemplateValues& values) {
        const auto host = encodedHost(valueOf(values, F::host), false);
        if (!host) {
            return invalid(F::host);
        }
        QString uri = scheme + QStringLiteral("://");
        const QString user = valueOf(values, F::username);
        if (!user.isEmpty()) {
            const auto encodedUser = encodedAuthorityText(user);
            if (!encodedUser) {
                return invalid(F::username);
            }
            uri += *encodedUser + u'@';
        }
        uri += *host;
        const QString port = valueOf(values, F::port);
        if (withPort && !port.isEmpty()) {
            const auto encodedPortValue = encodedPort(port);
            if (!encodedPortValue) {
                return invalid(F::port);
            }
            uri += u':' + *encodedPortValue;
        }
        return uriOf(uri);
    };
}

RemoteUriPreview buildSsmsUri(const UriTemplateValues& values) {
    const auto host = encodedHost(valueOf(values, F::host), true);
    return host ? uriOf(QStringLiteral("ssms://") + *host) : invalid(F::host);
}

RemoteConnectionType connectionType(const char* scheme, const char* label, SchemeIcon icon,
                                    std::vector<UriTemplateField> fields, std::optional<QString> defaultPort,
                                    std::function<RemoteUriPreview(const UriTemplateValues&)> build) {
    return {QString::fromLatin1(scheme), QString::fromLatin1(label), icon,
            std::move(fields),           std::move(defaultPort),     std::move(build)};
}

} // namespace

QString uriTemplateFieldText(UriTemplateField field) {
    switch (field) {
    case F::host:
        return QStringLiteral("UriTemplateField.host");
    case F::port:
        return QStringLiteral("UriTemplateField.port");
    case F::username:
        return QStringLiteral("UriTemplateField.username");
    case F::deviceId:
        break;
    }
    return QStringLiteral("UriTemplateField.deviceId");
}

const std::vector<RemoteConnectionType>& remoteConnectionTypes() {
    static const std::vector<RemoteConnectionType> types = {
        connectionType("https", "HTTPS", SchemeIcon::language, {F::host}, std::nullopt, buildHttpsUri),
        connectionType("anydesk", "AnyDesk", SchemeIcon::desktopWindows, {F::deviceId}, std::nullopt,
                       deviceUri(QStringLiteral("anydesk://"), true)),
        connectionType("supremo", "Supremo", SchemeIcon::desktopWindows, {F::deviceId}, std::nullopt,
                       deviceUri(QStringLiteral("supremo://"), true)),
        connectionType("teamviewer", "TeamViewer", SchemeIcon::desktopWindows, {F::deviceId}, std::nullopt,
                       deviceUri(QStringLiteral("teamviewer://control?device="), false)),
        connectionType("rdp", "RDP", SchemeIcon::computer, {F::host, F::port, F::username},
                       QStringLiteral("3389"), authorityUri(QStringLiteral("rdp"), true)),
        connectionType("ssh", "SSH", SchemeIcon::terminal, {F::host, F::port, F::username},
                       QStringLiteral("22"), authorityUri(QStringLiteral("ssh"), true)),
        connectionType("sftp", "SFTP", SchemeIcon::folderOpen, {F::host, F::port, F::username},
                       QStringLiteral("22"), authorityUri(QStringLiteral("sftp"), true)),
        connectionType("ftp", "FTP", SchemeIcon::folderOpen, {F::host, F::username}, std::nullopt,
                       authorityUri(QStringLiteral("ftp"), false)),
        connectionType("ssms", "SSMS", SchemeIcon::storage, {F::host}, std::nullopt, buildSsmsUri),
    };
    return types;
}

RemoteConnectionEditorState selectRemoteConnectionType(std::size_t typeIndex) {
    RemoteConnectionEditorState state;
    if (typeIndex >= remoteConnectionTypes().size()) {
        return state;
    }
    state.selectedType = typeIndex;
    for (UriTemplateField field : remoteConnectionTypes()[typeIndex].fields) {
        state.values.emplace(field, QString());
    }
    return state;
}

RemoteConnectionEditorState withTemplateValue(RemoteConnectionEditorState state, UriTemplateField field,
                                              QString text) {
    const auto it = state.values.find(field);
    if (it != state.values.end()) {
        it->second = std::move(text);
    }
    return state;
}

RemoteUriPreview previewUri(const RemoteConnectionEditorState& state) {
    if (!state.selectedType || *state.selectedType >= remoteConnectionTypes().size()) {
        return {};
    }
    const RemoteConnectionType& type = remoteConnectionTypes()[*state.selectedType];
    UriTemplateValues trimmed;
    for (const auto& [field, text] : state.values) {
        trimmed.emplace(field, text.trimmed());
    }
    for (UriTemplateField field : type.fields) {
        if ((field == F::host || field == F::deviceId) && valueOf(trimmed, field).isEmpty()) {
            return {};
        }
    }
    return type.buildUri(trimmed);
}

} // namespace kelvory
