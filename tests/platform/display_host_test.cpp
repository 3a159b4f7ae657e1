#include "platform/display_host.h"

#include <gtest/gtest.h>

using namespace kelvory;

TEST(DisplayHost, ShowsUnicodeOnlyWhereNoLabelLooksLikeAnotherName) {
    const std::pair<const char*, const char*> cases[] = {
        // International names, in either form.
        {"xn--bcher-kva.example", "bücher.example"},
        {"bücher.example", "bücher.example"},
        {"xn--e1afmkfd.xn--p1ai", "пример.рф"},
        {"пример.com", "пример.com"},
        {"xn--eckwd4c7c.xn--zckzah", "ドメイン.テスト"},
        {"münchen.de", "münchen.de"},
        // Every letter a Cyrillic look-alike of a Latin one.
        {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com"},
        {"аррӏе.com", "xn--80ak6aa92e.com"},
        {"mail.xn--80ak6aa92e.com", "mail.xn--80ak6aa92e.com"},
        // Latin with one Cyrillic letter, and Latin with a Greek one.
        {"xn--pple-43d.com", "xn--pple-43d.com"},
        {"аpple.com", "xn--pple-43d.com"},
        {"ωmega.example", "xn--mega-fpd.example"},
        // ASCII and what is no international name, as given.
        {"Example.COM", "Example.COM"},
        {"192.168.0.1", "192.168.0.1"},
        {"::1", "::1"},
        {"", ""},
    };
    for (const auto& [host, shown] : cases) {
        EXPECT_EQ(displayHost(QString::fromUtf8(host)), QString::fromUtf8(shown)) << host;
    }
}

TEST(DisplayHost, AStoredUriKeepsItsTextButALookAlikeHostTakesItsAsciiForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://аррӏе.com/login?x=ü", "https://xn--80ak6aa92e.com/login?x=ü"},
        {"ssh://ann@аpple.com:22/", "ssh://ann@xn--pple-43d.com:22/"},
        // Shown as stored: a name that may be shown in Unicode, and ASCII, ACE included.
        {"https://Bücher.example/", "https://Bücher.example/"},
        {"https://xn--80ak6aa92e.com/", "https://xn--80ak6aa92e.com/"},
        {"https://example.com/аррӏе", "https://example.com/аррӏе"},
        {"rdp://[::1]:3389", "rdp://[::1]:3389"},
        {"аррӏе.com", "аррӏе.com"}, // no scheme: the text as it is
    };
    for (const auto& [uri, shown] : cases) {
        EXPECT_EQ(displayUri(QString::fromUtf8(uri)), QString::fromUtf8(shown)) << uri;
    }
}
