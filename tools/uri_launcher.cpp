#include "tools/uri_launcher.h"
#include "tools/system_opener.h"

#include "platform/app_error.h"
#include "platform/codecs.h"
#include "tools/uri_scheme_info.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <chrono>

namespace kelvory {

namespace {
constexpr std::chrono::milliseconds kQueryLimit{5000};

bool isPlainScheme(const QString& scheme) {
    if (scheme.isEmpty()) {
        return false;
    }
    for (QChar c : scheme) {
        const bool plain =
            (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!plain) {
            return false;
        }
    }
    return true;
}
} // namespace

QCoro::Task<bool> XdgSystemOpener::canLaunch(QString, QString scheme) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty() || !isPlainScheme(scheme)) {
        co_return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(
        {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto watched = qCoro(process);
    const bool started = co_await watched.start(QIODevice::ReadOnly, kQueryLimit);
    if (!started) {
        co_return false;
    }
    const bool finished = co_await watched.waitForFinished(kQueryLimit);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        co_return false;
    }
    const bool registered = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                            !process.readAllStandardOutput().trimmed().isEmpty();
    co_return registered;
}

QCoro::Task<bool> XdgSystemOpener::launch(QString uri) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        co_return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments({uri});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    co_return process.startDetached();
}

const Provider<SystemOpener> systemOpenerProvider{
    "systemOpenerProvider", [](ProviderContainer&) { return std::make_shared<XdgSystemOpener>(); }};

namespace {
// What a handler may drop before it reads a user or host: white space, controls, invisible
// format characters (zero-width spaces, direction marks, the soft hyphen, the tags beyond the
// basic plane) and the bracket of an address literal.
bool isDroppedByHandlers(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format ||
           c == U'[';
}

bool isDash(char32_t c) {
    return QChar::category(c) == QChar::Punctuation_Dash || c == U'\u2212';
}

// A dash as a handler may read it: "-" and every other dash of Unicode, the minus sign, and
// the forms that compatibility normalisation turns into one of them (fullwidth, small).
bool isDashLike(char32_t c) {
    if (isDash(c)) {
        return true;
    }
    const QList<uint> folded = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC).toUcs4();
    return !folded.isEmpty() && isDash(folded.front());
}

// Read by code point: a character beyond the basic plane is one character, not two halves.
bool startsWithDashLike(QStringView part) {
    const QList<uint> points = part.toUcs4();
    auto it = std::find_if_not(points.begin(), points.end(), [](uint c) { return isDroppedByHandlers(c); });
    return it != points.end() && isDashLike(*it);
}
} // namespace

bool uriAuthorityLooksLikeOption(QStringView url) {
    // Read by hand rather than through QUrl: the handler sees the text as given, and QUrl
    // may refuse or rewrite a host that a handler would still pass on.
    const QStringView text = url.trimmed();
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0) {
        return false;
    }
    // With or without "//" after the scheme: a handler that strips "scheme:" and any slashes
    // reads "ssh:-oX@host" as it reads "ssh://-oX@host".
    QStringView authority = text.mid(colon + 1);
    while (!authority.isEmpty() && (authority.front() == u'/' || authority.front() == u'\\')) {
        authority = authority.mid(1);
    }
    for (qsizetype i = 0; i < authority.size(); ++i) {
        const QChar c = authority[i];
        if (c == u'/' || c == u'?' || c == u'#' || c == u'\\') {
            authority = authority.left(i);
            break;
        }
    }
    // Decoded once, as a handler decodes it (an invalid escape stays as it is). Handlers split "user@host" at
    // the first "@" or the last, so every part between two is a user or a host to one of them; in each, what
    // comes before a ":" (a password or a port follows) is what lands on a command line.
    const QString decoded = codec::percentDecoded(authority);
    for (const QStringView part : QStringView(decoded).split(u'@')) {
        const qsizetype portOrPassword = part.indexOf(u':');
        if (startsWithDashLike(portOrPassword >= 0 ? part.left(portOrPassword) : part)) {
            return true;
        }
    }
    return false;
}

bool launchNeedsConsent(QStringView url) {
    // The scheme as the launch reads it; a text without one cannot be opened at all.
    const QString scheme = QUrl(url.trimmed().toString(), QUrl::TolerantMode).scheme().toLower();
    if (scheme.isEmpty()) {
        return false;
    }
    if (uriAuthorityLooksLikeOption(url)) {
        return true;
    }
    for (const UriSchemeInfo& known : uriSchemeTable()) {
        if (known.scheme == scheme) {
            return false;
        }
    }
    return true;
}

QCoro::Task<LaunchResult> UriLauncher::launch(QString url, LaunchConsent consent) {
    const QString trimmed = url.trimmed();
    const QUrl parsed(trimmed, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        co_return LaunchResult::cannotOpen();
    }
    if (consent != LaunchConsent::userConfirmed && launchNeedsConsent(url)) {
        co_return LaunchResult::cannotOpen();
    }
    const UriSchemeInfo info = uriSchemeInfoFor(url);
    const QString scheme = parsed.scheme().toLower();
    auto opener = m_opener;
    const bool launchable = co_await opener->canLaunch(trimmed, scheme);
    if (!launchable) {
        co_return info.needsApp ? LaunchResult::appMissing() : LaunchResult::cannotOpen();
    }
    bool launched = false;
    try {
        launched = co_await opener->launch(trimmed);
    } catch (const AppError& e) {
        co_return LaunchResult::failed(e.message().isEmpty() ? e.code() : e.message());
    } catch (const std::exception& e) {
        co_return LaunchResult::failed(QString::fromUtf8(e.what()));
    }
    co_return launched ? LaunchResult::launched() : LaunchResult::cannotOpen();
}

const Provider<UriLauncher> uriLauncherProvider{
    "uriLauncherProvider",
    [](ProviderContainer& c) { return std::make_shared<UriLauncher>(c.read(systemOpenerProvider)); }};

} // namespace kelvory
