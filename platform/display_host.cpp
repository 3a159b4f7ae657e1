#include "platform/display_host.h"

#include "platform/codecs.h"

#include <QUrl>

#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <vector>

namespace kelvory {

namespace {

bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The one script of a label's letters (common characters such as digits and "-" aside);
// USCRIPT_INVALID_CODE for a mix or none.
UScriptCode scriptOf(QStringView label) {
    UScriptCode found = USCRIPT_INVALID_CODE;
    for (const uint c : label.toUcs4()) {
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
        if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) {
            continue;
        }
        if (found != USCRIPT_INVALID_CODE && found != script) {
            return USCRIPT_INVALID_CODE;
        }
        found = script;
    }
    return found;
}

// The script of a top-level domain: its own letters' for an international one (.рф, .срб), the
// script of the country for the ASCII codes of the countries that write in Cyrillic.
UScriptCode domainScriptOf(QStringView tld) {
    if (!isAscii(tld)) {
        return scriptOf(tld);
    }
    static const QStringList cyrillic{QStringLiteral("bg"), QStringLiteral("by"), QStringLiteral("kg"),
                                      QStringLiteral("kz"), QStringLiteral("mk"), QStringLiteral("mn"),
                                      QStringLiteral("rs"), QStringLiteral("ru"), QStringLiteral("su"),
                                      QStringLiteral("tj"), QStringLiteral("ua")};
    return cyrillic.contains(tld.toString().toLower()) ? USCRIPT_CYRILLIC : USCRIPT_LATIN;
}

// One checker for the whole run: once configured, ICU lets every thread check with it.
// The identifier profile of UTS 39 (its recommended and inclusion characters) limits what a
// label may hold; the default restriction level is "highly restrictive".
class HostSpoofChecker {
public:
    HostSpoofChecker() {
        UErrorCode status = U_ZERO_ERROR;
        m_checker = uspoof_open(&status);
        const USet* recommended = uspoof_getRecommendedSet(&status);
        const USet* inclusion = uspoof_getInclusionSet(&status);
        if (U_SUCCESS(status)) {
            USet* allowed = uset_cloneAsThawed(recommended);
            uset_addAll(allowed, inclusion);
            uset_freeze(allowed);
            uspoof_setAllowedChars(m_checker, allowed, &status);
            uset_close(allowed);
        }
        m_ready = U_SUCCESS(status);
    }
    ~HostSpoofChecker() { uspoof_close(m_checker); }
    HostSpoofChecker(const HostSpoofChecker&) = delete;
    HostSpoofChecker& operator=(const HostSpoofChecker&) = delete;

    // Whether a label in Unicode may be shown as it is, under a top-level domain of the given
    // script. Without a working checker nothing is.
    bool passes(QStringView label, UScriptCode domainScript) const {
        if (isAscii(label)) {
            return true;
        }
        if (!m_ready) {
            return false;
        }
        const auto* text = reinterpret_cast<const UChar*>(label.utf16());
        const auto length = static_cast<int32_t>(label.size());
        UErrorCode status = U_ZERO_ERROR;
        // Mixed scripts, invisible characters, characters outside the profile.
        if (uspoof_check2(m_checker, text, length, nullptr, &status) != 0 || U_FAILURE(status)) {
            return false;
        }
        // A label in the script of its own top-level domain (Cyrillic under .рф or .ru) is a
        // name of that country's, whatever Latin word its letters may resemble.
        const UScriptCode script = scriptOf(label);
        if (script != USCRIPT_LATIN && script != USCRIPT_INVALID_CODE && script == domainScript) {
            return true;
        }
        // ICU's check of one string finds no whole-script confusable (a label all in Cyrillic
        // look-alikes of Latin letters passes it), so the label's skeleton tells: one that is
        // all ASCII means the label reads as an ASCII name it is not. Latin letters that only
        // simplify to ASCII (dotless ı, œ) make no such name on their own: "ayakkabı" and
        // "œuvre" are words, not disguises, as browsers judge them.
        std::vector<UChar> skeleton(std::size_t(length) * 4 + 16);
        const int32_t size = uspoof_getSkeleton(m_checker, 0, text, length, skeleton.data(),
                                                static_cast<int32_t>(skeleton.size()), &status);
        if (U_FAILURE(status)) {
            return false;
        }
        const bool readsAsAscii =
            std::all_of(skeleton.begin(), skeleton.begin() + size, [](UChar c) { return c < 0x80; });
        return !readsAsAscii || std::all_of(label.begin(), label.end(), [](QChar c) {
            return c.unicode() < 0x80 || c == u'\u0131' || c == u'\u0153';
        });
    }

private:
    USpoofChecker* m_checker = nullptr;
    bool m_ready = false;
};

bool startsWithAcePrefix(QStringView label) {
    return label.startsWith(u"xn--", Qt::CaseInsensitive);
}

} // namespace

QString displayHost(const QString& host) {
    const QStringView view(host);
    const auto labels = view.split(u'.');
    if (isAscii(view) && std::none_of(labels.begin(), labels.end(), startsWithAcePrefix)) {
        return host;
    }
    const QByteArray ace = QUrl::toAce(host, QUrl::IgnoreIDNWhitelist);
    if (ace.isEmpty()) {
        return host;
    }
    const QString unicode = QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist);
    static const HostSpoofChecker checker;
    auto unicodeLabels = QStringView(unicode).split(u'.');
    // "example.com." names the same host as "example.com".
    const QStringView tld = unicodeLabels.size() > 1 && unicodeLabels.back().isEmpty()
                                ? unicodeLabels[unicodeLabels.size() - 2]
                                : unicodeLabels.back();
    const UScriptCode domainScript = domainScriptOf(tld);
    const bool shownInUnicode =
        !unicode.isEmpty() && std::all_of(unicodeLabels.begin(), unicodeLabels.end(), [&](QStringView label) {
            return checker.passes(label, domainScript);
        });
    return shownInUnicode ? unicode : QString::fromLatin1(ace);
}

namespace {

bool isSpecialScheme(QStringView scheme) {
    for (const char* special : {"http", "https", "ws", "wss", "ftp", "file"}) {
        if (scheme.compare(QLatin1String(special), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool isSlash(QChar c) {
    return c == u'/' || c == u'\\';
}

// What can be no part of a host name once decoded (the URL standard's forbidden domain code
// points).
bool isForbiddenInHost(QChar c) {
    static const QStringView forbidden(u"#/:<>?@[\\]^|%");
    return c.unicode() <= 0x20 || c.unicode() == 0x7F || forbidden.contains(c);
}

// Where a stored URI's host is as a browser's URL parser finds it. The text it is read in is
// the URI trimmed of surrounding white space and controls, and without tabs and line breaks,
// which the parser drops wherever they are. A special scheme (http, https, ws, wss, ftp)
// takes any run of "/" and "\" after its ":", none included; another scheme has a host only
// after "//". A text without a scheme is a host, or a host and path ("example.com/login",
// "//example.com/"), as a browser's address bar reads it. The authority ends at "/", "\",
// "?" or "#"; the user name and password go to its last "@"; the port starts at its first ":".
struct HostSpan {
    QString text;
    qsizetype start = 0;
    qsizetype length = 0; // 0: no host
    bool literal = false; // an address in brackets
};

HostSpan findHost(const QString& uri) {
    HostSpan span;
    qsizetype first = 0;
    qsizetype last = uri.size();
    const auto trimmed = [](QChar c) { return c.unicode() <= 0x20 || c.isSpace(); };
    while (first < last && trimmed(uri[first])) {
        ++first;
    }
    while (last > first && trimmed(uri[last - 1])) {
        --last;
    }
    span.text.reserve(last - first);
    for (qsizetype i = first; i < last; ++i) {
        if (uri[i] != u'\t' && uri[i] != u'\n' && uri[i] != u'\r') {
            span.text.append(uri[i]);
        }
    }
    const QString& text = span.text;
    const qsizetype n = text.size();

    qsizetype pos = 0;
    qsizetype schemeEnd = 0;
    const auto asciiAlpha = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (n > 0 && asciiAlpha(text[0])) {
        schemeEnd = 1;
        while (schemeEnd < n &&
               (asciiAlpha(text[schemeEnd]) || (text[schemeEnd] >= u'0' && text[schemeEnd] <= u'9') ||
                text[schemeEnd] == u'+' || text[schemeEnd] == u'-' || text[schemeEnd] == u'.')) {
            ++schemeEnd;
        }
        if (schemeEnd >= n || text[schemeEnd] != u':') {
            schemeEnd = 0;
        }
    }
    if (schemeEnd > 0) {
        const QStringView scheme = QStringView(text).left(schemeEnd);
        pos = schemeEnd + 1;
        if (isSpecialScheme(scheme)) {
            while (pos < n && isSlash(text[pos])) {
                ++pos;
            }
        } else if (QStringView(text).mid(pos).startsWith(u"//")) {
            pos += 2;
        } else {
            return span;
        }
    } else {
        while (pos < n && isSlash(text[pos])) {
            ++pos;
        }
    }
    qsizetype end = pos;
    while (end < n && !isSlash(text[end]) && text[end] != u'?' && text[end] != u'#') {
        ++end;
    }
    const QStringView authority = QStringView(text).mid(pos, end - pos);
    const qsizetype hostStart = authority.lastIndexOf(u'@') + 1;
    const QStringView rest = authority.mid(hostStart);
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close > 1) {
            span.start = pos + hostStart;
            span.length = close + 1;
            span.literal = true;
        }
        return span;
    }
    const qsizetype colon = rest.indexOf(u':');
    const QStringView host = colon >= 0 ? rest.left(colon) : rest;
    const QString decoded = codec::percentDecoded(host);
    if (decoded.isEmpty() || std::any_of(decoded.begin(), decoded.end(), isForbiddenInHost)) {
        return span;
    }
    span.start = pos + hostStart;
    span.length = host.size();
    return span;
}

} // namespace

QString uriHost(const QString& uri) {
    const HostSpan span = findHost(uri);
    const QStringView host = QStringView(span.text).mid(span.start, span.length);
    return span.literal ? host.mid(1, host.size() - 2).toString() : codec::percentDecoded(host);
}

QString displayUri(const QString& uri) {
    const HostSpan span = findHost(uri);
    if (span.length == 0 || span.literal) {
        return uri;
    }
    const QStringView stored = QStringView(span.text).mid(span.start, span.length);
    const QString shown = displayHost(codec::percentDecoded(stored));
    // Shown in Unicode as it may be, or ASCII already: the text as it is.
    if (!isAscii(shown) || shown == stored) {
        return uri;
    }
    return span.text.left(span.start) + shown + span.text.mid(span.start + span.length);
}

} // namespace kelvory
