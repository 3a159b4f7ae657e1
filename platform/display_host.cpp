#include "platform/display_host.h"

#include <QUrl>

#include <unicode/uset.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <vector>

namespace kelvory {

namespace {

bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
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

    // Whether a label in Unicode may be shown as it is. Without a working checker nothing is.
    bool passes(QStringView label) const {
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
        // ICU's check of one string finds no whole-script confusable (a label all in Cyrillic
        // look-alikes of Latin letters passes it), so the label's skeleton tells: one that is
        // all ASCII means the label reads as an ASCII name it is not.
        std::vector<UChar> skeleton(std::size_t(length) * 4 + 16);
        const int32_t size = uspoof_getSkeleton(m_checker, 0, text, length, skeleton.data(),
                                                static_cast<int32_t>(skeleton.size()), &status);
        if (U_FAILURE(status)) {
            return false;
        }
        return !std::all_of(skeleton.begin(), skeleton.begin() + size, [](UChar c) { return c < 0x80; });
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
    const auto unicodeLabels = QStringView(unicode).split(u'.');
    const bool shownInUnicode =
        !unicode.isEmpty() && std::all_of(unicodeLabels.begin(), unicodeLabels.end(),
                                          [](QStringView label) { return checker.passes(label); });
    return shownInUnicode ? unicode : QString::fromLatin1(ace);
}

QString displayUri(const QString& uri) {
    const qsizetype marker = uri.indexOf(u"://");
    if (marker <= 0) {
        return uri;
    }
    const qsizetype start = marker + 3;
    qsizetype end = start;
    while (end < uri.size() && uri[end] != u'/' && uri[end] != u'?' && uri[end] != u'#') {
        ++end;
    }
    const QStringView authority = QStringView(uri).mid(start, end - start);
    const qsizetype hostStart = authority.lastIndexOf(u'@') + 1;
    if (authority.mid(hostStart).startsWith(u'[')) {
        return uri; // an address literal
    }
    const qsizetype colon = authority.indexOf(u':', hostStart);
    const qsizetype hostEnd = colon >= 0 ? colon : authority.size();
    const QString host = authority.mid(hostStart, hostEnd - hostStart).toString();
    if (isAscii(host)) {
        return uri;
    }
    const QString shown = displayHost(host);
    if (!isAscii(shown)) {
        return uri;
    }
    return uri.left(start + hostStart) + shown + uri.mid(start + hostEnd);
}

} // namespace kelvory
