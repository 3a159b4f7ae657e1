/*
 * Pins the table of known URI schemes, the lookup that picks an entry for a URL, and the icon
 * names. The table test compares order and flags row by row, and the lookup tests then use that
 * same table as their expected values. A URL whose scheme is not listed, or cannot be read, must
 * give a generic entry that asks for no app and no autofill.
 */
#include "tools/uri_scheme_info.h"

#include <gtest/gtest.h>

#include <set>

using namespace kelvory;

TEST(UriSchemeTable, HoldsTheElevenSchemesInOrderWithTheirFlags) {
    struct Row {
        const char* scheme;
        SchemeIcon icon;
        const char* label;
        bool needsApp;
        bool autofill;
        bool hasDomain;
    };
    // The flags vary independently: the three remote tools at the top need an app and are
    // autofilled, while ssms and rdp need an app without autofill. A new scheme needs a row here
    // at the same position as in the table.
    const Row rows[] = {
        {"http", SchemeIcon::language, "Web", false, false, false},
        {"https", SchemeIcon::language, "Web", false, false, false},
        {"anydesk", SchemeIcon::desktopWindows, "AnyDesk", true, true, true},
        {"supremo", SchemeIcon::desktopWindows, "Supremo", true, true, true},
        {"teamviewer", SchemeIcon::desktopWindows, "TeamViewer", true, true, true},
        {"ssms", SchemeIcon::storage, "SSMS", true, false, true},
        {"rdp", SchemeIcon::computer, "Remote Desktop", true, false, true},
        {"ftp", SchemeIcon::folderOpen, "FTP", false, false, false},
        {"ftps", SchemeIcon::folderOpen, "FTPS", false, false, false},
        {"sftp", SchemeIcon::folderOpen, "SFTP", false, false, false},
        {"ssh", SchemeIcon::terminal, "SSH", false, false, false},
    };
    const auto& table = uriSchemeTable();
    // This has to stop the test, as the loop indexes rows by the table's size and would read past
    // the end if the table were longer.
    ASSERT_EQ(table.size(), std::size(rows));
    std::set<QString> domains;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const UriSchemeInfo& e = table[i];
        EXPECT_EQ(e.scheme, rows[i].scheme);
        EXPECT_EQ(e.icon, rows[i].icon) << rows[i].scheme;
        EXPECT_EQ(e.label, rows[i].label);
        EXPECT_EQ(e.launchMode, UriLaunchMode::externalApplication);
        EXPECT_EQ(e.needsApp, rows[i].needsApp) << rows[i].scheme;
        EXPECT_EQ(e.autofillAfterLaunch, rows[i].autofill) << rows[i].scheme;
        EXPECT_EQ(e.iconDomain.has_value(), rows[i].hasDomain) << rows[i].scheme;
        if (e.iconDomain) {
            // An icon domain is a bare host name, with no scheme, port or path.
            EXPECT_FALSE(e.iconDomain->contains(u'/'));
            EXPECT_FALSE(e.iconDomain->contains(u':'));
            domains.insert(*e.iconDomain);
        }
    }
    EXPECT_EQ(domains.size(), 4u); // ssms and rdp share the operating system vendor's domain
    // Five rows have a domain but only four differ. The count alone would not show which two
    // coincide, so the pair is compared directly.
    EXPECT_EQ(uriSchemeInfoFor(u"ssms://x").iconDomain, uriSchemeInfoFor(u"rdp://x").iconDomain);
}

TEST(UriSchemeLookup, FindsTheEntryOfTheTrimmedLowerCasedScheme) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"HTTPS://Server01/login", "https"},
        {"  anydesk://123456789  ", "anydesk"},
        {"teamviewer://control?device=123", "teamviewer"},
        {"rdp://user@hostname:3389", "rdp"},
        {"ssh://user@hostname:22", "ssh"},
        {"anydesk://123 456 789", "anydesk"},
        {"ssms://server\\instance", "ssms"},
        {"rdp://", "rdp"},
    };
    for (const auto& [url, scheme] : cases) {
        const UriSchemeInfo info = uriSchemeInfoFor(QString::fromUtf8(url));
        EXPECT_EQ(info.scheme, scheme) << url;
        // The whole entry is compared, not just its scheme. The result of find_if is dereferenced
        // unchecked, so every scheme listed in the cases above must be in the table.
        EXPECT_EQ(info, *std::find_if(uriSchemeTable().begin(), uriSchemeTable().end(),
                                      [&](const UriSchemeInfo& e) { return e.scheme == scheme; }));
    }
    EXPECT_EQ(uriSchemeInfoFor(u"HTTPS://Server01/login").label, "Web");
    const UriSchemeInfo tv = uriSchemeInfoFor(u"teamviewer://control?device=1");
    EXPECT_TRUE(tv.needsApp && tv.autofillAfterLaunch);
    const UriSchemeInfo rdp = uriSchemeInfoFor(u"rdp://h");
    EXPECT_TRUE(rdp.needsApp);
    EXPECT_FALSE(rdp.autofillAfterLaunch);
    const UriSchemeInfo ssh = uriSchemeInfoFor(u"ssh://h");
    EXPECT_FALSE(ssh.needsApp || ssh.autofillAfterLaunch);
}

TEST(UriSchemeLookup, AnUnlistedSchemeOrNoSchemeGivesTheGenericEntry) {
    // An unlisted scheme keeps its own lower-cased name, while a text without one gives an empty
    // name. The last two cases begin with listed schemes, yet lose them because the URL as a whole
    // does not parse.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"mailto:someone@example.com", "mailto"},
        {"VNC://host", "vnc"},
        {"server01.example.com", ""},
        {"/relative/path", ""},
        {"", ""},
        {"http://[::1", ""},         // does not parse
        {"rdp://host:notaport", ""}, // does not parse
    };
    for (const auto& [url, scheme] : cases) {
        const UriSchemeInfo info = uriSchemeInfoFor(QString::fromUtf8(url));
        EXPECT_EQ(info.scheme, scheme) << url;
        EXPECT_EQ(info.label, QString::fromLatin1(scheme).toUpper()) << url;
        EXPECT_EQ(info.icon, SchemeIcon::link);
        EXPECT_EQ(info.launchMode, UriLaunchMode::externalApplication);
        EXPECT_FALSE(info.needsApp);
        EXPECT_FALSE(info.autofillAfterLaunch);
        EXPECT_FALSE(info.iconDomain);
    }
    EXPECT_EQ(uriSchemeInfoFor(u"mailto:x@y").label, "MAILTO");
}

TEST(SchemeIcons, NameTheMaterialIcons) {
    // The enum's camel case becomes the icon set's snake case. The last of these is the icon of
    // the generic entry.
    EXPECT_EQ(materialIconName(SchemeIcon::desktopWindows), "desktop_windows");
    EXPECT_EQ(materialIconName(SchemeIcon::folderOpen), "folder_open");
    EXPECT_EQ(materialIconName(SchemeIcon::link), "link");
}
