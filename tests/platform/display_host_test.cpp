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
    };
    for (const auto& [uri, shown] : cases) {
        EXPECT_EQ(displayUri(QString::fromUtf8(uri)), QString::fromUtf8(shown)) << uri;
    }
}

// The host found where a browser's URL parser finds it, in every form a URI is stored in, and
// shown as a browser shows it.
TEST(DisplayHost, ALookAlikeHostTakesItsAsciiFormInEveryFormABrowserReadsAHostIn) {
    const std::pair<const char*, const char*> cases[] = {
        // No scheme: a host, or a host and path; or after "//".
        {"аррӏе.com", "xn--80ak6aa92e.com"},
        {"аррӏе.com/login", "xn--80ak6aa92e.com/login"},
        {"www.аррӏе.com", "www.xn--80ak6aa92e.com"},
        {"//аррӏе.com/login", "//xn--80ak6aa92e.com/login"},
        // A special scheme takes any run of "/" and "\", none included; "\" ends the host.
        {"https:аррӏе.com", "https:xn--80ak6aa92e.com"},
        {"https:///аррӏе.com", "https:///xn--80ak6aa92e.com"},
        {"https:\\\\аррӏе.com/", "https:\\\\xn--80ak6aa92e.com/"},
        {"https://аррӏе.com\\login", "https://xn--80ak6aa92e.com\\login"},
        {"https://аррӏе.com\\@good.com/", "https://xn--80ak6aa92e.com\\@good.com/"},
        {"https://good.com@аррӏе.com/", "https://good.com@xn--80ak6aa92e.com/"},
        // Tabs and line breaks dropped, surrounding white space trimmed, escapes decoded.
        {"https://аррӏ\tе.com/", "https://xn--80ak6aa92e.com/"},
        {"https://ар\nрӏе.com/", "https://xn--80ak6aa92e.com/"},
        {"https://аррӏе.com ", "https://xn--80ak6aa92e.com"},
        {" \tаррӏе.com", "xn--80ak6aa92e.com"},
        {"https://%D0%B0pple.com/", "https://xn--pple-43d.com/"},
        {"ssh://root@аррӏе.com:22", "ssh://root@xn--80ak6aa92e.com:22"},
        // Another scheme has a host only after "//".
        {"mailto:ann@аррӏе.com", "mailto:ann@аррӏе.com"},
        // Names browsers show in Unicode stay as they are, in any form.
        {"bücher.example/login", "bücher.example/login"},
        {"https:пример.рф", "https:пример.рф"},
        {"https://example.com/", "https://example.com/"},
    };
    for (const auto& [uri, shown] : cases) {
        EXPECT_EQ(displayUri(QString::fromUtf8(uri)), QString::fromUtf8(shown)) << uri;
    }
}

// A label in the script of its top-level domain is that country's name, and letters of Latin
// that only simplify to ASCII make no Latin name a look-alike; the same labels elsewhere, or
// spelt with look-alikes of other scripts, still are.
TEST(DisplayHost, NamesInTheirOwnScriptShowInUnicodeAsBrowsersShowThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"ayakkabı.com", "ayakkabı.com"},
        {"ırmak.com.tr", "ırmak.com.tr"},
        {"œuvre.fr", "œuvre.fr"},
        {"сор.рф", "сор.рф"},
        {"сера.ru", "сера.ru"},
        {"xn--n1aeb.xn--p1ai", "сор.рф"},
        // Cyrillic look-alikes under a Latin domain, and one Cyrillic letter in a Latin name.
        {"сор.com", "xn--n1aeb.com"},
        {"сера.com", "xn--80aj7ac.com"},
        {"аpple.ru", "xn--pple-43d.ru"},
        {"paypаl.рф", "xn--paypl-7ve.xn--p1ai"},
    };
    for (const auto& [host, shown] : cases) {
        EXPECT_EQ(displayHost(QString::fromUtf8(host)), QString::fromUtf8(shown)) << host;
    }
}
