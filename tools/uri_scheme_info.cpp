#include "tools/uri_scheme_info.h"

namespace kelvory {

namespace {

// Host names whose site icons stand for the remote-desktop vendors and for the operating
// system's vendor (its remote desktop and database tools).
const QString kAnyDeskDomain = QStringLiteral("anydesk.com");
const QString kSupremoDomain = QStringLiteral("supremocontrol.com");
const QString kTeamViewerDomain = QStringLiteral("teamviewer.com");
const QString kMicrosoftDomain = QStringLiteral("microsoft.com");

UriSchemeInfo entry(const char* scheme, SchemeIcon icon, const char* label, bool needsApp, bool autofill,
                    std::optional<QString> iconDomain = std::nullopt) {
    return {QString::fromLatin1(scheme),
            icon,
            QString::fromLatin1(label),
            UriLaunchMode::externalApplication,
            needsApp,
            autofill,
            std::move(iconDomain)};
}

bool isSchemeStart(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isSchemeChar(QChar c) {
    return isSchemeStart(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}
bool allDigits(QStringView text) {
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// Whether an authority (after "//") is well formed: an IP literal closed by "]", and a port
// of digits only. Blanks and backslashes are left to the application that opens the URI
// (a device identifier with blanks, ssms://server\instance).
bool authorityIsWellFormed(QStringView authority) {
    const qsizetype at = authority.lastIndexOf(u'@');
    const QStringView hostPort = at < 0 ? authority : authority.mid(at + 1);
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            return false;
        }
        const QStringView after = hostPort.mid(close + 1);
        return after.isEmpty() || (after.startsWith(u':') && allDigits(after.mid(1)));
    }
    if (hostPort.contains(u'[') || hostPort.contains(u']')) {
        return false;
    }
    const qsizetype colon = hostPort.lastIndexOf(u':');
    return colon < 0 || allDigits(hostPort.mid(colon + 1));
}

// The scheme of a URI reference in lower case (RFC 3986: a letter, then letters, digits, "+",
// "-" or "."; then ":"), or "" for a reference without one or a malformed URI.
QString uriSchemeOf(QStringView text) {
    qsizetype end = 0;
    while (end < text.size() && isSchemeChar(text[end])) {
        ++end;
    }
    if (end == 0 || end == text.size() || text[end] != u':' || !isSchemeStart(text[0])) {
        return {};
    }
    const QStringView rest = text.mid(end + 1);
    if (rest.startsWith(u"//")) {
        QStringView authority = rest.mid(2);
        for (qsizetype i = 0; i < authority.size(); ++i) {
            if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
                authority = authority.left(i);
                break;
            }
        }
        if (!authorityIsWellFormed(authority)) {
            return {};
        }
    }
    return text.left(end).toString().toLower();
}

} // namespace

const std::vector<UriSchemeInfo>& uriSchemeTable() {
    static const std::vector<UriSchemeInfo> table = {
        entry("http", SchemeIcon::language, "Web", false, false),
        entry("https", SchemeIcon::language, "Web", false, false),
        entry("anydesk", SchemeIcon::desktopWindows, "AnyDesk", true, true, kAnyDeskDomain),
        entry("supremo", SchemeIcon::desktopWindows, "Supremo", true, true, kSupremoDomain),
        entry("teamviewer", SchemeIcon::desktopWindows, "TeamViewer", true, true, kTeamViewerDomain),
        entry("ssms", SchemeIcon::storage, "SSMS", true, false, kMicrosoftDomain),
        entry("rdp", SchemeIcon::computer, "Remote Desktop", true, false, kMicrosoftDomain),
        entry("ftp", SchemeIcon::folderOpen, "FTP", false, false),
        entry("ftps", SchemeIcon::folderOpen, "FTPS", false, false),
        entry("sftp", SchemeIcon::folderOpen, "SFTP", false, false),
        entry("ssh", SchemeIcon::terminal, "SSH", false, false),
    };
    return table;
}

UriSchemeInfo uriSchemeInfoFor(QStringView url) {
    const QString scheme = uriSchemeOf(url.trimmed());
    for (const UriSchemeInfo& info : uriSchemeTable()) {
        if (info.scheme == scheme) {
            return info;
        }
    }
    return {scheme, SchemeIcon::link, scheme.toUpper(), UriLaunchMode::externalApplication, false, false, {}};
}

} // namespace kelvory
