#include "tools/system_opener.h"
#include "tools/uri_launcher.h"

#include "tests/support/await.h"
#include "tests/tools/launch_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelvory::test {
namespace {

using Kind = LaunchResult::Kind;

struct LaunchCase {
    const char* name;
    QString url;
    QStringList registered;
    LaunchConsent consent;
    Kind expected;
    QStringList launched; // what reached the opener
};

TEST(UriLauncher, OpensOnlyWellFormedRegisteredUrisAndNamesWhyNot) {
    const QStringList web = {QStringLiteral("http"), QStringLiteral("https")};
    const QList<LaunchCase> cases = {
        {"leading blanks are trimmed",
         "  https://example.com/login ",
         web,
         LaunchConsent::knownSchemesOnly,
         Kind::launched,
         {"https://example.com/login"}},
        {"a bare host has no scheme",
         "example.com",
         web,
         LaunchConsent::knownSchemesOnly,
         Kind::cannotOpen,
         {}},
        {"an empty text", "   ", web, LaunchConsent::knownSchemesOnly, Kind::cannotOpen, {}},
        {"a remote desktop tool that is not installed",
         "anydesk://123456789",
         web,
         LaunchConsent::knownSchemesOnly,
         Kind::appMissing,
         {}},
        {"an installed remote desktop tool",
         "anydesk://123456789",
         {"anydesk"},
         LaunchConsent::knownSchemesOnly,
         Kind::launched,
         {"anydesk://123456789"}},
        {"an unregistered known scheme that needs no app",
         "sftp://host/dir",
         web,
         LaunchConsent::knownSchemesOnly,
         Kind::cannotOpen,
         {}},
        {"an unknown scheme without the user's consent",
         "custom-app:open?x=1",
         {"custom-app"},
         LaunchConsent::knownSchemesOnly,
         Kind::cannotOpen,
         {}},
        {"an unknown scheme after the user agreed",
         "custom-app:open?x=1",
         {"custom-app"},
         LaunchConsent::userConfirmed,
         Kind::launched,
         {"custom-app:open?x=1"}},
        {"an unknown unregistered scheme after the user agreed",
         "custom-app:open",
         web,
         LaunchConsent::userConfirmed,
         Kind::cannotOpen,
         {}},
    };
    for (const LaunchCase& c : cases) {
        auto opener = std::make_shared<RecordingOpener>();
        opener->registered = c.registered;
        UriLauncher launcher(opener);
        EXPECT_EQ(await(launcher.launch(c.url, c.consent)).kind, c.expected) << c.name;
        EXPECT_EQ(opener->launched, c.launched) << c.name;
    }
}

TEST(UriLauncher, AFailedOrThrowingLaunchIsReportedButAFailingQueryPassesOn) {
    auto opener = std::make_shared<RecordingOpener>();
    UriLauncher launcher(opener);
    opener->launchSucceeds = false;
    EXPECT_EQ(await(launcher.launch("https://example.com")), LaunchResult::cannotOpen());
    opener->launchThrows = QStringLiteral("no handler started");
    EXPECT_EQ(await(launcher.launch("https://example.com")), LaunchResult::failed("no handler started"));
    opener->queryThrows = true;
    EXPECT_THROW(await(launcher.launch("https://example.com")), AppError);
}

TEST(UriLauncher, OnlyTheSchemeTableAsksNoConsent) {
    for (const char* known :
         {"https://a.example", "HTTP://a.example", "rdp://host", "ssh://user@host", "ftps://h"}) {
        EXPECT_FALSE(launchNeedsConsent(QString::fromLatin1(known))) << known;
    }
    for (const char* unknown :
         {"file:///etc/passwd", "javascript:alert(1)", "smb://share", "mailto:a@b.example"}) {
        EXPECT_TRUE(launchNeedsConsent(QString::fromLatin1(unknown))) << unknown;
    }
    // Nothing to agree to without a scheme: such a text cannot be opened.
    EXPECT_FALSE(launchNeedsConsent(u"example.com/login"));
}

TEST(UriLauncher, AUserOrHostThatReadsAsAnOptionNeedsConsentWhateverTheScheme) {
    // Shared and imported items bring URIs that no template checked.
    for (const char* optionLike :
         {"ssh://-oProxyCommand=x@host.example:22", "ssh://-oProxyCommand%3Dx@host.example:22",
          "rdp://bob@--help:22", "sftp://%2DoX@h", "ftp://u:-pw@-h/dir", "ftps://-h", "ssms://-Sevil",
          "https://-evil.example/", "anydesk://-123", "  ssh://%2d%2dhelp  ",
          // A handler that splits at the first "@" takes the second part for the host.
          "ssh://a@-oProxyCommand=x@host", "ssh://a%40-oProxyCommand=x@host",
          // No "//", or one slash only: handlers strip "ssh:" and the slashes alike.
          "ssh:-oX@host", "ssh:/-oX@host", "ssh:a@-oX@host",
          // White space, controls and invisible characters a handler drops first.
          "ssh://%20-oX@host", "ssh://%09-oX@host", "ssh://%0A-oX@host", "ssh:// -oX@host",
          "ssh://%E2%80%8B-oX@host", "ssh://%C2%AD-oX@host", "ssh://%7F-oX@host",
          // The brackets of an address literal.
          "ssh://[-oX]", "ssh://user@[-oX]:22", "ssh://[ -oX]",
          // Dashes a handler may normalise to "-".
          "ssh://－oX@host", "ssh://%EF%BC%8DoX@host", "ssh://–oX@host", "ssh://—oX@host", "ssh://‐oX@host",
          "ssh://−oX@host", "ssh://﹣oX@host", "ssh://⁻oX@host"}) {
        EXPECT_TRUE(launchNeedsConsent(QString::fromUtf8(optionLike))) << optionLike;
    }
    for (const char* plain :
         {"ssh://user@host.example:22", "ssh://a-b@my-host", "sftp://host/-dir",
          "teamviewer://control?device=-1", "https://a.example/#-x", "ftp://u:-pw@h", "rdp://[::1]:3389",
          "ssh://a@b@host", "ssh://host:22/-x", "ssh://us%20er@host", "ssh://o–x@host",
          // Decoded once, as handlers decode: what is left is "%2D", no dash.
          "ssh://%252DoX@host"}) {
        EXPECT_FALSE(launchNeedsConsent(QString::fromUtf8(plain))) << plain;
    }

    // Without the consent nothing reaches the opener; after it, the URI goes as given.
    auto opener = std::make_shared<RecordingOpener>();
    opener->registered = {QStringLiteral("ssh")};
    UriLauncher launcher(opener);
    const QString uri = QStringLiteral("ssh://-oProxyCommand%3Dx@host.example:22");
    EXPECT_EQ(await(launcher.launch(uri)).kind, Kind::cannotOpen);
    EXPECT_TRUE(opener->launched.isEmpty());
    EXPECT_EQ(await(launcher.launch(uri, LaunchConsent::userConfirmed)).kind, Kind::launched);
    EXPECT_EQ(opener->launched, QStringList{uri});
}

// Escapes decoded as the URL standards do, where an invalid one stays as it is, and characters
// read whole, those beyond the basic plane included.
TEST(UriLauncher, EscapesAndCharactersBeyondTheBasicPlaneAreReadAsAHandlerReadsThem) {
    const std::pair<const char*, bool> cases[] = {
        // "%@" is no escape: the "@" stays and "-oProxyCommand" is a part of its own.
        {"ssh://x%@-oProxyCommand=x@host", true},
        {"ssh://x%4@-oX@host", true},
        {"ssh://x%@host", false},
        {"ssh://100%25@host", false},
        {"ssh://x%zz@host", false},
        // A tag character (U+E0001) is dropped before the dash, raw or escaped.
        {"ssh://\U000E0001-oX@host", true},
        {"ssh://%F3%A0%80%81-oX@host", true},
        // U+10EAD is a dash, raw or escaped; inside a name, or an emoji, it is no option.
        {"ssh://\U00010EADoX@host", true},
        {"ssh://%F0%90%BA%ADoX@host", true},
        {"ssh://a\U00010EADb@host", false},
        {"ssh://%F0%9F%98%80@host", false},
    };
    for (const auto& [uri, asks] : cases) {
        EXPECT_EQ(launchNeedsConsent(QString::fromUtf8(uri)), asks) << uri;
    }
}

// The freedesktop opener with stand-ins for xdg-mime and xdg-open first on PATH: each writes
// the arguments it got, one per line, so a URI that a shell would split or run arrives whole.
class XdgOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        writeTool("xdg-mime", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/mime.args\"\n"
                              "case \"$3\" in x-scheme-handler/anydesk) echo anydesk.desktop;; esac\n");
        writeTool("xdg-open", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/open.args\"\n");
        oldPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
    }
    void TearDown() override { qputenv("PATH", oldPath); }

    void writeTool(const char* name, const char* body) {
        QFile tool(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write(QByteArray("#!/bin/sh\n") + body);
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList argsOf(const char* file) {
        QFile f(dir.filePath(QString::fromLatin1(file)));
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    QByteArray oldPath;
    XdgSystemOpener opener;
};

TEST_F(XdgOpenerTest, AsksForTheSchemesHandlerAndHandsTheUriOverAsOneArgument) {
    EXPECT_TRUE(await(opener.canLaunch("anydesk://1", "anydesk")));
    EXPECT_EQ(argsOf("mime.args"), QStringList({"query", "default", "x-scheme-handler/anydesk"}));
    EXPECT_FALSE(await(opener.canLaunch("teamviewer://1", "teamviewer")));

    const QString uri = QStringLiteral("anydesk://123 456;touch \"$HOME/x\"$(id)`id`");
    ASSERT_TRUE(await(opener.launch(uri)));
    spinUntil([&] { return !argsOf("open.args").isEmpty(); }, 10000);
    EXPECT_EQ(argsOf("open.args"), QStringList({uri}));
}

TEST_F(XdgOpenerTest, ASchemeThatIsNotPlainIsNeverAskedAbout) {
    EXPECT_FALSE(await(opener.canLaunch("x", "a;b")));
    EXPECT_FALSE(await(opener.canLaunch("x", "")));
    EXPECT_TRUE(argsOf("mime.args").isEmpty());
}

} // namespace
} // namespace kelvory::test
